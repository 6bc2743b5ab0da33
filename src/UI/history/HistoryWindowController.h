#pragma once

#include "UI/history/HistoryView.h"

#include <QObject>
#include <QPointer>

class QSettings;

class QScreen;

namespace pomarel {

class HistorySource;

// Owns the one usage history window: `show` makes it (760 × 620, at least
// 620 × 480, its size and place remembered) or brings the open one to the
// front with its state. Closing it drops it; the next `show` starts afresh at
// 30 days. Main thread only.
class HistoryWindowController : public QObject {
    Q_OBJECT
public:
    // The window's size and place are kept in `remember` (none: not kept).
    HistoryWindowController(HistorySource* source, HistoryView::Environment environment, QSettings* remember,
        QObject* parent = nullptr);
    ~HistoryWindowController() override;

    // A window made now opens wholly on `screen` (the screen the panel is on;
    // the window's own when null).
    void show(QScreen* screen = nullptr);
    // The window while it is open.
    QWidget* window() const { return m_window; }
    HistoryView* view() const;
    // Reloads the open window after a wake from suspend when the day moved on.
    void computerWoke();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    HistorySource* m_source;
    HistoryView::Environment m_environment;
    QSettings* m_remember;
    QPointer<QWidget> m_window;
};

} // namespace pomarel
