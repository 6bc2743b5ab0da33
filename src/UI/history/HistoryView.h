#pragma once

#include "Model/HistoryChartScene.h"
#include "Model/HistoryModel.h"
#include "Model/HistoryRange.h"
#include "Platform/Calendar.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace pomarel {

class ClearScrollArea;
class HistoryBarChart;
class HistoryHoverState;
class HistoryProjectTable;
class PanelEmptyState;
class HistorySource;
class SettingsNote;
class SettingsSegmented;
class PanelButton;

// The content of the usage history window: the range picker and "Export
// CSV…", the totals of the shown days, and the cost, token and (when any time
// was waited) wait charts over the day files of the range, today's figures
// taken live from the monitor, with the largest projects under them.
class HistoryView : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        std::function<Calendar()> calendar = [] { return Calendar::current(); };
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
        // Asks where to save the export, proposing `name`; nothing when the
        // user cancels. The default is the desktop's save dialog.
        std::function<std::optional<QString>(QWidget* parent, const QString& name)> pickFile;
        // Writes the export; false with the reason in `error`.
        std::function<bool(const QString& path, const QList<DayAggregate>& days, QString* error)> writeCsv;

        static Environment live();
    };

    HistoryView(HistorySource* source, Environment environment, QWidget* parent = nullptr);
    ~HistoryView() override;

    HistoryRange range() const { return m_range; }
    void setRange(HistoryRange range);
    // Reads the range's day files again, in the background, then shows them
    // with today's live figures.
    void load();
    // Whether a load is on its way.
    bool isLoading() const { return m_loading; }
    // Asks for a file and writes the shown records to it as CSV.
    void exportCsv();
    // Reloads when the day the shown figures end on is no longer today
    // (midnight passed, or the computer woke on a later day).
    void reloadIfDayChanged();
    // The monitor's figures changed: reloads after a day change, and when the
    // shown day has no live figures yet but the monitor now has them.
    void liveFiguresChanged();

    const std::optional<HistoryModel>& model() const { return m_model; }
    std::optional<QString> exportError() const { return m_exportError; }
    HistoryHoverState* hoverState() const { return m_hover; }
    QList<HistoryBarChart*> charts() const { return m_charts; }
    HistoryProjectTable* projectTable() const { return m_table; }
    QString totalsText() const;
    bool showsEmptyState() const;
    PanelEmptyState* emptyState() const { return m_empty; }
    QWidget* exportButton() const;
    SettingsSegmented* rangePicker() const { return m_picker; }

Q_SIGNALS:
    // A load has been shown.
    void loaded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void finishLoad(QList<DayAggregate> records, const Calendar& calendar, HistoryRange range, const QDateTime& today);
    void rebuildContent(const HistoryChartScene::Set& scenes);
    void updateTotals();
    void armMidnight();

    HistorySource* m_source;
    Environment m_environment;
    HistoryRange m_range = HistoryRange::month;
    std::optional<HistoryModel> m_model;
    bool m_showsLive = false; // today's figures came from the monitor
    bool m_loading = false;
    quint64 m_generation = 0; // only the latest load is shown
    QDateTime m_loadingToday; // the day the latest load ends on
    std::optional<QString> m_exportError;
    HistoryHoverState* m_hover;
    SettingsSegmented* m_picker;
    PanelButton* m_export;
    QLabel* m_totals;
    SettingsNote* m_error;
    QStackedWidget* m_main;
    PanelEmptyState* m_empty;
    QWidget* m_emptyPage = nullptr;
    ClearScrollArea* m_scroll;
    QList<HistoryBarChart*> m_charts;
    HistoryProjectTable* m_table = nullptr;
    QTimer m_midnight;
};

} // namespace pomarel
