/*
 * Makes the history window on demand, brings an open one to the front and stores its geometry as
 * it closes. The window deletes itself on closing, which empties the QPointer m_window; show, view
 * and computerWoke all go by that pointer to tell whether a window is open. The source and the
 * settings are only pointed to, so they have to outlive the controller's use of them.
 */
#include "UI/history/HistoryWindowController.h"

#include "UI/kit/AccessibleRole.h"
#include "UI/kit/TabStops.h"
#include "UI/kit/Theme.h"
#include "UI/kit/WindowPlacement.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QVBoxLayout>

namespace pomarel {

namespace {

const char* const geometryKey = "PomarelHistoryWindow/geometry";

// The window's surface: Palette::panel under everything.
class HistoryWindow : public QWidget {
public:
    HistoryWindow()
    {
        // Without this a closed window would live on hidden, and show would bring back its old
        // state.
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(QCoreApplication::translate("HistoryView", "Usage History"));
        AccessibleRole::set(this, QAccessible::Window);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Palette::panel.resolve(this));
    }
    // Tab goes through the window's controls as they are seen.
    bool focusNextPrevChild(bool next) override
    {
        return TabStops::cycle(this, next) || QWidget::focusNextPrevChild(next);
    }
    // An Escape that nothing in the window took closes it.
    void keyPressEvent(QKeyEvent* event) override
    {
        // Only a bare Escape closes the window; with Shift or another modifier it goes on to
        // QWidget.
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            event->accept();
            close();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

} // namespace

HistoryWindowController::HistoryWindowController(
    HistorySource* source, HistoryView::Environment environment, QSettings* remember, QObject* parent)
    : QObject(parent)
    , m_source(source)
    , m_environment(std::move(environment))
    , m_remember(remember)
{
}

HistoryWindowController::~HistoryWindowController()
{
    // The window has no parent that would delete it. After a close the pointer is null and this
    // does nothing.
    delete m_window;
}

HistoryView* HistoryWindowController::view() const
{
    return m_window ? m_window->findChild<HistoryView*>() : nullptr;
}

void HistoryWindowController::show(QScreen* screen)
{
    if (!m_window) {
        auto* window = new HistoryWindow;
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new HistoryView(m_source, m_environment));
        window->setMinimumSize(620, 480);
        const QByteArray geometry
            = m_remember ? m_remember->value(QString::fromLatin1(geometryKey)).toByteArray() : QByteArray();
        // restoreGeometry returns false for data it can't use, so the default size serves a first
        // opening and unreadable settings alike.
        const bool restored = !geometry.isEmpty() && window->restoreGeometry(geometry);
        if (!restored)
            window->resize(760, 620);
        WindowPlacement::openOn(window, screen, restored);
        auto* close = new QShortcut(QKeySequence::Close, window);
        connect(close, &QShortcut::activated, window, &QWidget::close);
        // The filter lets the controller see the Close event, the moment to store the geometry.
        window->installEventFilter(this);
        m_window = window;
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void HistoryWindowController::computerWoke()
{
    // A closed window needs nothing, as the next one loads afresh.
    if (HistoryView* v = view())
        v->reloadIfDayChanged();
}

bool HistoryWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // The filter runs before the window handles its Close event, so the geometry can still be
    // read. The event is then passed on and the closing goes ahead.
    if (watched == m_window && event->type() == QEvent::Close && m_remember)
        m_remember->setValue(QString::fromLatin1(geometryKey), m_window->saveGeometry());
    return QObject::eventFilter(watched, event);
}

} // namespace pomarel
