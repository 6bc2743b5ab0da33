#pragma once

#include "Model/SharedPlanSummary.h"

#include <QWidget>

class QBoxLayout;

namespace pomarel {

class ThemeLabel;

// The shared Claude plan's block at the end of the Today section: the plan's
// week and reset, one line per person with a share meter, the people left
// out, the unaccounted rest, and a note while the estimate is preliminary.
// A picture of one summary at one moment; the section makes it anew.
class SharedPlanSummaryView : public QWidget {
    Q_OBJECT
public:
    SharedPlanSummaryView(const SharedPlanSummary& summary, const QDateTime& now, QWidget* parent = nullptr);

    // "Week 42% · resets Fri 9:00 AM" in the user's locale.
    static QString week(const SharedPlanSummary& summary);

    // One line: name, meter, share, and the age of the last report.
    class ShareRow : public QWidget {
    public:
        ShareRow(const QString& name, std::optional<double> pct, const std::optional<QString>& age, bool isStale,
            bool muted, QWidget* parent = nullptr);
        ThemeLabel* name() const { return m_name; }
        ThemeLabel* share() const { return m_share; }
        ThemeLabel* age() const { return m_age; }
        double fraction() const { return m_fraction; }

    private:
        ThemeLabel* m_name;
        ThemeLabel* m_share;
        ThemeLabel* m_age = nullptr;
        double m_fraction;
    };

    QList<ShareRow*> rows() const { return m_rows; }
    ThemeLabel* weekLine() const { return m_week; }
    ThemeLabel* preliminaryNote() const { return m_note; }
    // Whether the week line sits under the label (too narrow for one line).
    bool headerStacked() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_header;
    QBoxLayout* m_headerLayout;
    QWidget* m_label;
    ThemeLabel* m_week;
    QList<ShareRow*> m_rows;
    ThemeLabel* m_note = nullptr;
};

} // namespace pomarel
