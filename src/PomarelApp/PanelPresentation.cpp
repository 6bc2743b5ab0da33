#include "PomarelApp/PanelPresentation.h"

#include "Platform/DesktopAppearance.h"
#include "PomarelApp/AppDelegate.h"
#include "PomarelApp/MenuBarExtra.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Monitor/PortMonitor.h"
#include "UI/agents/AgentsTab.h"
#include "UI/panel/CleanupOverlay.h"
#include "UI/kit/ConfirmOverlay.h"
#include "UI/panel/FloatingPanelController.h"
#include "UI/panel/PanelAppearance.h"
#include "UI/panel/PanelFooter.h"
#include "UI/panel/PanelStatusButton.h"
#include "UI/panel/PanelView.h"
#include "UI/panel/PortMonitorPanelSource.h"
#include "UI/panel/RecentActionsOverlay.h"
#include "UI/ports/PortsPanel.h"
#include "UI/kit/Theme.h"
#include "UI/panel/PanelTabs.h"

#include <QPointer>

namespace pomarel {

PanelPresentation::PanelPresentation(AppDelegate& delegate, QObject* parent)
    : QObject(parent)
    , m_delegate(delegate)
    , m_source(std::make_unique<PortMonitorPanelSource>(delegate.monitor()))
    , m_desktop(std::make_unique<DesktopAppearance>())
{
    new PanelAppearance(*m_desktop, delegate.settings(), this);

    FloatingPanelController::shared().setEnvironment({m_source.get(), &delegate.settings(), &delegate.account(),
        &delegate.sharedPlan(), [this](PanelView& panel) { populate(panel); }});
}

PanelPresentation::~PanelPresentation()
{
    PanelStatusButton::setButton(nullptr, nullptr);
    FloatingPanelController::shared().discard();
}

QWidget* PanelPresentation::makeAttachedPanel()
{
    auto* panel = new PanelView(m_source.get(), false);
    // The popup's name, as a reader tells it.
    panel->setWindowTitle(QStringLiteral("Pomarel"));
    populate(*panel);
    return panel;
}

void PanelPresentation::populate(PanelView& panel)
{
    PortMonitor& monitor = m_delegate.monitor();
    PanelTabs::installPorts(panel, monitor, &m_delegate.settings());
    AgentsTab* agents = PanelTabs::installAgents(panel, monitor, &m_delegate.settings());
    PanelFooter* footer = PanelFooter::install(panel, monitor, &m_delegate.settings(), agents);
    // The attached panel closes before the window opens, every time: a
    // popup left open over a window that already exists would take the
    // user's next click in it only to close itself.
    // The window opens on the panel's screen.
    const QPointer<PanelView> view(&panel);
    const auto closeAttached = [view]() -> QScreen* {
        if (!view)
            return nullptr;
        QScreen* screen = view->window()->screen();
        if (!view->isDetached() && view->window()->isVisible())
            view->window()->hide();
        return screen;
    };
    connect(footer, &PanelFooter::historyRequested, this, [this, closeAttached] {
        Q_EMIT historyRequested(closeAttached());
    });
    connect(footer, &PanelFooter::settingsRequested, this, [this, closeAttached] {
        Q_EMIT settingsRequested(closeAttached());
    });
    panel.setOverlayFactory([&monitor](PanelView& view, PanelView::Overlay overlay) -> QWidget* {
        switch (overlay) {
        case PanelView::Overlay::confirm:
            return view.confirmOverlay();
        case PanelView::Overlay::cleanup:
            return CleanupOverlay::forPanel(view, monitor);
        case PanelView::Overlay::recent:
            return RecentActionsOverlay::forPanel(view, monitor);
        case PanelView::Overlay::none:
            return nullptr;
        }
        return nullptr;
    });
}

void PanelPresentation::install(MenuBarExtra& extra)
{
    m_extra = &extra;
    extra.showDetached = [] { FloatingPanelController::shared().show(); };
    followBadge(extra, m_delegate.monitor(), m_delegate.settings(), this);
    connect(&extra, &MenuBarExtra::shown, this, &PanelPresentation::trayShown, Qt::SingleShotConnection);
}

BadgeLabel PanelPresentation::badge(const PortMonitor& monitor, const AppSettings& settings)
{
    BadgeLabel badge;
    badge.count = monitor.devCount();
    badge.memoryBytes = monitor.devMemoryBytes();
    badge.mode = settings.badgeMode();
    badge.warnGB = settings.ramWarnGB();
    badge.waiting = monitor.waitingCount();
    return badge;
}

void PanelPresentation::followBadge(MenuBarExtra& extra, PortMonitor& monitor, AppSettings& settings, QObject* context)
{
    // The icon follows the dev servers, the waiting agents, the badge
    // settings and the desktop's colour scheme.
    QPointer<MenuBarExtra> icon(&extra);
    QPointer<PortMonitor> source(&monitor);
    QPointer<AppSettings> choices(&settings);
    const auto update = [icon, source, choices] {
        if (icon && source && choices)
            icon->setBadge(badge(*source, *choices), Theme::instance().desktopScheme());
    };
    QObject::connect(&monitor, &PortMonitor::rowsChanged, context, update);
    QObject::connect(&monitor, &PortMonitor::agentsChanged, context, update);
    QObject::connect(&settings, &AppSettings::badgeModeChanged, context, update);
    QObject::connect(&settings, &AppSettings::ramWarnGBChanged, context, update);
    QObject::connect(&Theme::instance(), &Theme::schemeChanged, context, update);
    update();
}

void PanelPresentation::trayShown()
{
    // The desktop's look comes from the session bus, connected to now: the
    // icon does not wait for it, and is drawn again when the colour scheme
    // is known.
    m_desktop->follow();
    MenuBarExtra& extra = *m_extra;
    // The icon's start-up starts the monitor's refresh loop (in inert mode
    // the monitor starts nothing).
    m_delegate.monitor().start();
    followTray(extra.hasTrayIcon());
    connect(&extra, &MenuBarExtra::trayAvailabilityChanged, this, &PanelPresentation::followTray);
    // A panel that was detached when the program last quit comes back
    // detached; without a tray host the floating window is the panel.
    if (!extra.hasTrayIcon() || m_delegate.settings().panelDetached())
        FloatingPanelController::shared().show();
}

void PanelPresentation::followTray(bool available)
{
    MenuBarExtra* extra = m_extra;
    if (available)
        PanelStatusButton::setButton([extra] { extra->togglePanel(); }, [extra] { return extra->iconGeometry(); });
    else
        PanelStatusButton::setButton(nullptr, nullptr);
}

} // namespace pomarel
