#pragma once

#include "Model/WaitSnapshot.h"

#include <QPointer>
#include <QWidget>

namespace pomarel {

class AppSettings;
class LabelButton;
class PortMonitor;
class ThemeLabel;
class WaitDetails;

// One line at the foot of the Agents tab: how long agents waited for the user
// today, summed over all of them. A click opens a popover listing each
// agent's waited time today, longest first; while someone waits, a jump
// button beside it brings the terminal of the agent waiting longest to the
// front (the jump hot key's action; its key cap shows while the hot key is
// on). Main thread only.
class WaitSummaryView : public QWidget {
    Q_OBJECT
public:
    WaitSummaryView(PortMonitor& monitor, AppSettings* settings, QWidget* parent = nullptr);
    ~WaitSummaryView() override;

    void setWaits(const WaitSnapshot& waits);
    const WaitSnapshot& waits() const { return m_waits; }

    // "Waited for you today 1h 0m"; empty when the total cannot be shown.
    static QString summaryText(double totalToday);
    // The jump button's tooltip and spoken name.
    QString jumpHelp() const;

    LabelButton* summaryButton() const { return m_summary; }
    // The jump button; none while nobody waits.
    LabelButton* jumpButton() const { return m_jump; }
    bool showsDetails() const;
    void setShowsDetails(bool shows);
    // The popover's content while it is open.
    WaitDetails* details() const;

private:
    void rebuildJump();

    PortMonitor& m_monitor;
    QPointer<AppSettings> m_settings;
    WaitSnapshot m_waits;
    ThemeLabel* m_text;
    LabelButton* m_summary;
    LabelButton* m_jump = nullptr;
    QString m_jumpKey; // what the jump button shows: its hot key, or empty for the arrow
    QPointer<QWidget> m_popover;
};

// The popover's list: "Waited today", then one row per agent that waited
// today, longest first, each with a dot (amber while it waits now), its label
// and its time.
class WaitDetails : public QWidget {
    Q_OBJECT
public:
    static constexpr int detailsWidth = 280;

    explicit WaitDetails(const WaitSnapshot& waits, QWidget* parent = nullptr);
    void setWaits(const WaitSnapshot& waits);

    // The rows in the order shown: the agent, its label and its time text.
    struct Row {
        ProcessKey member;
        QString label;
        QString time;
        bool waitingNow = false;
    };
    static QList<Row> rows(const WaitSnapshot& waits);
    const QList<Row>& shownRows() const { return m_rows; }

private:
    void rebuild();

    WaitSnapshot m_waits;
    QList<Row> m_rows;
    QWidget* m_body = nullptr;
};

} // namespace pomarel
