#include "PomarelApp/MenuBarExtra.h"

#include "Platform/TrayHostWatch.h"
#include "UI/kit/AccessibleRole.h"
#include "UI/kit/MenuTheme.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <memory>

Q_LOGGING_CATEGORY(lcTray, "pomarel.tray")

namespace pomarel {

namespace {

constexpr QSize kPanelSize(380, 520);
constexpr int kReopenGuardMs = 250;
constexpr int kDockPollMs = 2;
constexpr int kDockWaitMs = 2000;
constexpr int kHostCheckMs = 3000;

// Watches the attached panel close (Qt closes a popup on a click elsewhere,
// and the click goes no further). A right-click on the tray icon that closes
// it asks for the icon's menu as well: the tray never hears that click.
class CloseWatcher final : public QObject {
public:
    CloseWatcher(QElapsedTimer& closedAt, std::function<void(const QPoint&)> menuAt, QObject* parent)
        : QObject(parent)
        , m_closedAt(closedAt)
        , m_menuAt(std::move(menuAt))
    { }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            m_closedAt.start();
        if (event->type() == QEvent::MouseButtonPress) {
            auto* press = static_cast<QMouseEvent*>(event);
            auto* popup = static_cast<QWidget*>(watched);
            const QPoint at = press->globalPosition().toPoint();
            if (press->button() == Qt::RightButton && !popup->rect().contains(popup->mapFromGlobal(at)))
                m_menuAt(at);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QElapsedTimer& m_closedAt;
    std::function<void(const QPoint&)> m_menuAt;
};

} // namespace

MenuBarExtra::MenuBarExtra(Content content, QObject* parent)
    : QObject(parent)
    , m_content(std::move(content))
{ }

MenuBarExtra::~MenuBarExtra()
{
    delete m_attached;
    delete m_menu;
}

void MenuBarExtra::show()
{
    // A tray host may start after the program, or go away while it runs;
    // that is watched from the moment the icon (or the panel) is up.
    connect(this, &MenuBarExtra::shown, this, &MenuBarExtra::watchTrayHost, Qt::SingleShotConnection);

    m_hostPresent = QSystemTrayIcon::isSystemTrayAvailable();
    if (!m_hostPresent) {
        qCInfo(lcTray) << "no tray host: the panel opens detached";
        openDetached();
        QTimer::singleShot(0, this, &MenuBarExtra::shown);
        return;
    }
    makeIcon([this] { Q_EMIT shown(); });
}

void MenuBarExtra::makeIcon(std::function<void()> docked)
{
    m_menu = new QMenu;
    // Themed when first opened: the theme's font reads the whole font
    // database, which the icon itself does not need, and would hold it up.
    connect(m_menu, &QMenu::aboutToShow, m_menu, [menu = m_menu] { MenuTheme::apply(menu, nullptr); },
        Qt::SingleShotConnection);
    QAction* quit = m_menu->addAction(tr("Quit"));
    connect(quit, &QAction::triggered, this, &MenuBarExtra::quitRequested);

    m_tray = new QSystemTrayIcon(m_badge.icon(m_scheme), this);
    m_tray->setToolTip(m_badge.toolTip());
    m_tray->setContextMenu(m_menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            togglePanel();
    });
    m_tray->show();
    waitUntilDocked(m_tray->geometry(), std::move(docked));
}

void MenuBarExtra::watchTrayHost()
{
    // The desktop tells when the host comes or goes; without a way to hear
    // it, it is asked now and then.
    m_hostWatch = new TrayHostWatch(this);
    if (m_hostWatch->isWatching()) {
        connect(m_hostWatch, &TrayHostWatch::changed, this, &MenuBarExtra::checkTrayHost);
    } else {
        auto* hostPoll = new QTimer(this);
        hostPoll->setInterval(kHostCheckMs);
        connect(hostPoll, &QTimer::timeout, this, &MenuBarExtra::checkTrayHost);
        hostPoll->start();
    }
    // A change before the watch began.
    checkTrayHost();
}

bool MenuBarExtra::watchesTrayHost() const
{
    return m_hostWatch && m_hostWatch->isWatching();
}

void MenuBarExtra::checkTrayHost()
{
    const bool present = QSystemTrayIcon::isSystemTrayAvailable();
    if (present == m_hostPresent)
        return;
    m_hostPresent = present;
    if (!present) {
        qCInfo(lcTray) << "the tray host went away";
        if (m_attached)
            m_attached->hide();
        Q_EMIT trayAvailabilityChanged(false);
        return;
    }
    qCInfo(lcTray) << "a tray host appeared";
    const auto docked = [this] {
        if (m_hostPresent)
            Q_EMIT trayAvailabilityChanged(true);
    };
    // An icon made earlier is taken into the new tray by the toolkit itself.
    if (m_tray)
        waitUntilDocked(m_tray->geometry(), docked);
    else
        makeIcon(docked);
}

void MenuBarExtra::waitUntilDocked(const QRect& undocked, std::function<void()> docked)
{
    // An XEmbed tray host takes the icon in after show() returns; the icon
    // moves to its place in the tray then. A host that never reports a place
    // (or keeps the icon where it was made) counts as done after a while.
    auto* poll = new QTimer(this);
    poll->setInterval(kDockPollMs);
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    connect(poll, &QTimer::timeout, this, [this, poll, waited, undocked, docked = std::move(docked)] {
        const QRect now = m_tray ? m_tray->geometry() : QRect();
        if (now == undocked && waited->elapsed() < kDockWaitMs)
            return;
        poll->deleteLater();
        qCInfo(lcTray) << "tray icon shown at" << now;
        docked();
    });
    poll->start();
}

void MenuBarExtra::togglePanel()
{
    if (!hasTrayIcon()) {
        openDetached();
        return;
    }
    if (m_attached && m_attached->isVisible()) {
        m_attached->hide();
        return;
    }
    if (m_closedAt.isValid() && m_closedAt.elapsed() < kReopenGuardMs)
        return;
    openAttached();
}

void MenuBarExtra::bringForward()
{
    if (hasTrayIcon())
        openAttached();
    else
        openDetached();
}

void MenuBarExtra::openAttached()
{
    if (!m_attached) {
        m_attached = m_content();
        m_attached->setParent(nullptr);
        m_attached->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
        m_attached->resize(kPanelSize);
        m_attached->installEventFilter(new CloseWatcher(
            m_closedAt,
            [this](const QPoint& at) {
                if (!m_tray || !m_tray->geometry().contains(at))
                    return;
                // Once the panel has closed and let the pointer go.
                QTimer::singleShot(0, this, [this, at] {
                    if (m_menu && !m_menu->isVisible())
                        m_menu->popup(at);
                });
            },
            m_attached));
        // A reader walks the panel as it walks a window, and tells it as one.
        AccessibleRole::keepInApplication(m_attached);
        AccessibleRole::set(m_attached, QAccessible::Window);
    }
    // Hang the panel under the icon (or above it when the tray is at the
    // bottom of the screen), kept inside the screen's free area.
    const QRect icon = m_tray->geometry();
    QScreen* screen = icon.isValid() ? QGuiApplication::screenAt(icon.center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), kPanelSize);
    const QSize size = m_attached->size();
    QPoint at;
    if (icon.isValid()) {
        at.setX(icon.center().x() - size.width() / 2);
        const bool below = icon.center().y() < area.center().y();
        at.setY(below ? icon.bottom() + 4 : icon.top() - 4 - size.height());
    } else {
        at = QPoint(area.right() - size.width(), area.top());
    }
    at.setX(qBound(area.left(), at.x(), qMax(area.left(), area.right() - size.width())));
    at.setY(qBound(area.top(), at.y(), qMax(area.top(), area.bottom() - size.height())));
    m_attached->move(at);
    m_attached->show();
    m_attached->raise();
    m_attached->activateWindow();
}

void MenuBarExtra::setBadge(const BadgeLabel& badge, std::optional<ColorScheme> scheme)
{
    const bool redraw = badge.markColor(scheme) != m_badge.markColor(m_scheme);
    const bool retell = badge.toolTip() != m_badge.toolTip();
    m_badge = badge;
    m_scheme = scheme;
    if (!m_tray)
        return;
    if (redraw)
        m_tray->setIcon(m_badge.icon(m_scheme));
    if (retell)
        m_tray->setToolTip(m_badge.toolTip());
}

QRect MenuBarExtra::iconGeometry() const
{
    return m_tray ? m_tray->geometry() : QRect();
}

void MenuBarExtra::openDetached()
{
    if (showDetached)
        showDetached();
}

} // namespace pomarel
