#include "PomarelApp/PomarelApp.h"

#include "Platform/DetachedProcess.h"
#include "Platform/QuitSignals.h"
#include "Platform/SingleInstance.h"
#include "PomarelApp/AppDelegate.h"
#include "PomarelApp/DisplayRequirement.h"
#include "PomarelApp/MenuBarExtra.h"
#include "PomarelApp/PanelPresentation.h"
#include "PomarelApp/PanelToggler.h"
#include "Services/Hooks/AgentEventURL.h"
#include "Services/Processes/ProcessTable.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Settings/LanguageLoader.h"
#include "Services/Settings/LegacyImport.h"
#include "Services/Settings/SecretStores.h"
#include "Services/Settings/UserDefaults.h"
#include "UI/panel/FloatingPanelController.h"
#include "UI/panel/PanelStatusButton.h"
#include "UI/kit/AccessibleRole.h"
#include "UI/kit/TooltipTheme.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QWidget>
#include <csignal>
#include <optional>
#include <utility>

Q_LOGGING_CATEGORY(lcEntry, "pomarel.app")

namespace pomarel {

PomarelApp::PomarelApp()
{
    if (!SecretStores::isTestHost()) {
        LegacyImport().run();
        applyStoredLanguage(UserDefaults::standard());
        LanguageLoader::installStored(UserDefaults::standard());
    }
    m_delegate = std::make_unique<AppDelegate>();
    m_panels = std::make_unique<PanelPresentation>(*m_delegate);
    m_menuBarExtra = std::make_unique<MenuBarExtra>([this] { return m_panels->makeAttachedPanel(); });

    wirePanel();

    m_quitSignals = std::make_unique<QuitSignals>();
    connect(m_quitSignals.get(), &QuitSignals::received, this, [](int signalNumber) {
        qCInfo(lcEntry).noquote() << "received" << (signalNumber == SIGTERM ? "SIGTERM" : "SIGINT") << "- quitting";
        QCoreApplication::quit();
    });
    connect(m_menuBarExtra.get(), &MenuBarExtra::quitRequested, this, [] { QCoreApplication::quit(); });
    connect(qApp, &QCoreApplication::aboutToQuit, m_delegate.get(), &AppDelegate::applicationWillTerminate);
}

PomarelApp::~PomarelApp()
{
    PanelToggler::setButton(std::nullopt);
    PanelStatusButton::forgetHandBack = nullptr;
}

void PomarelApp::wirePanel()
{
    MenuBarExtra* extra = m_menuBarExtra.get();
    // Without a tray icon the floating window is the panel.
    PanelToggler::setButton(PanelToggler::Button {
        [extra] { extra->togglePanel(); },
        [extra] { return extra->hasTrayIcon() ? extra->attachedPanel() : FloatingPanelController::shared().window(); },
    });
    PanelStatusButton::forgetHandBack = &PanelToggler::forgetHandBack;
    AppDelegate::Launch& launch = m_delegate->launch();
    launch.showDetachedPanel = [] {
        FloatingPanelController& floating = FloatingPanelController::shared();
        floating.show();
        return floating.window() != nullptr;
    };
    launch.toggleDetachedPanel = [] { FloatingPanelController::shared().toggleVisibility(); };
    connect(m_panels.get(), &PanelPresentation::historyRequested, m_delegate.get(), &AppDelegate::showHistory);
    connect(m_panels.get(), &PanelPresentation::settingsRequested, m_delegate.get(), &AppDelegate::showSettings);
}

int PomarelApp::main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN"))
        qSetMessagePattern(QStringLiteral("%{category}: %{message}"));

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const QStringList urls = SingleInstance::urlArguments(arguments);
    const bool startedForUrls = arguments.contains(startedForUrlsArgument);

    // Before the application object exists: a copy that only hands its URLs
    // to the running one connects to no display and exits at once.
    std::unique_ptr<SingleInstance> instance;
    if (!SecretStores::isTestHost()) {
        instance = std::make_unique<SingleInstance>(SingleInstance::defaultFolder());
        if (!urls.isEmpty() && !startedForUrls)
            return openUrlsInBackground(*instance, urls);
        const SingleInstance::Role role = startedForUrls ? instance->claim() : instance->start({});
        switch (role) {
        case SingleInstance::Role::Forwarded:
            return 0;
        case SingleInstance::Role::Unanswered:
            qCWarning(lcEntry) << "Pomarel is already running but does not answer; not starting a second copy";
            return startedForUrls ? 0 : 1;
        case SingleInstance::Role::Alone:
            instance.reset();
            break;
        case SingleInstance::Role::Primary:
            break;
        }
    }

    if (!hasDisplay())
        return DisplayRequirement::refuse();
    std::optional<DisplayRequirement> whileOpening(std::in_place);
    QApplication application(argc, argv);
    whileOpening.reset();
    QApplication::setApplicationName(QStringLiteral("Pomarel"));
    QApplication::setQuitOnLastWindowClosed(false);
    TooltipTheme::install();
    AccessibleRole::install();

    // Served before the long first-start work (the import), on a thread of
    // its own: a later start's URLs are taken and checked at once, while
    // their sender still waits, and reach the services once they run. Any
    // program, and a web page through a URL handler, can hand over a URL:
    // only an agent's own hook, running under it, speaks for that agent.
    if (instance && !instance->serve([](const QStringList& received, qint32 sender) {
            return AgentEventURL::fromTheirAgents(received, ProcessTable::chainOf(sender).pids());
        }))
        instance.reset();
    // Connected before anything below could turn the event loop.
    AppDelegate* delegate = nullptr;
    MenuBarExtra* extra = nullptr;
    bool launched = false;
    QStringList early;
    if (instance) {
        QObject::connect(instance.get(), &SingleInstance::received, instance.get(), [&](const QStringList& received) {
            if (received.isEmpty()) {
                // A copy still starting comes forward by itself.
                if (extra) {
                    qCInfo(lcEntry) << "started again: bringing the panel forward";
                    extra->bringForward();
                }
                return;
            }
            if (launched)
                delegate->openUrls(received);
            else
                early += received;
        });
    }

    PomarelApp app;
    delegate = &app.delegate();
    extra = &app.menuBarExtra();

    // The services (the phone link, the hook socket, the desktop's services
    // on D-Bus, hot keys) start once the icon is in the tray, or the panel
    // opened detached: the tray host takes the icon in through the event
    // loop, which their start would otherwise hold up. Connected before the
    // panels follow the icon, so that the monitor's notices have their sinks
    // before its first pass.
    QObject::connect(extra, &MenuBarExtra::shown, delegate, [delegate, &launched, &early] {
        delegate->applicationDidFinishLaunching();
        launched = true;
        delegate->openUrls(std::exchange(early, {}));
    }, Qt::SingleShotConnection);
    app.panels().install(*extra);
    extra->show();
    const int status = QApplication::exec();
    // What is still on its way no longer reaches the services.
    if (instance)
        QObject::disconnect(instance.get(), &SingleInstance::received, nullptr, nullptr);
    return status;
}

int PomarelApp::openUrlsInBackground(SingleInstance& instance, const QStringList& urls)
{
    // An agent's hook runs this and waits for it: whatever happens, it ends
    // at once with status 0 and says nothing.
    switch (instance.handOver(urls)) {
    case SingleInstance::HandOver::Delivered:
    case SingleInstance::HandOver::Undelivered:
        return 0;
    case SingleInstance::HandOver::NoCopy:
        break;
    }
    if (!hasDisplay())
        return 0;
    // Nothing is started for URLs that the copy would drop.
    const QStringList kept = AgentEventURL::fromTheirAgents(urls, ProcessTable::chainOf(qint32(QCoreApplication::applicationPid())).pids());
    if (kept.isEmpty())
        return 0;
    // The copy takes its URLs from this process over its socket, which tells
    // it who hands them over: so it checks them against this process's line
    // of processes, under the agent that sent them, as the running copy
    // checks every URL command's. Two hooks that fire at once each start a
    // copy; the one that does not get the lock ends, and both commands hand
    // their URLs to the other.
    DetachedProcess::start(DetachedProcess::ownProgram(), {startedForUrlsArgument});
    instance.handOverOnceServed(kept);
    return 0;
}

bool PomarelApp::hasDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace pomarel
