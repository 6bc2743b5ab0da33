#include "PomarelApp/AppDelegate.h"

#include "Platform/AtomicFile.h"
#include "Platform/BackgroundTask.h"
#include "Platform/NotificationServer.h"
#include "Platform/DetachedProcess.h"
#include "Platform/WakeWatch.h"
#include "Platform/XdgPaths.h"
#include "PomarelApp/PanelToggler.h"
#include "Services/Account/AccountManager.h"
#include "Services/Account/KeychainAccountStore.h"
#include "Services/Account/NoAccountSecrets.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Codex/CodexDaemon.h"
#include "Services/Settings/HotKey.h"
#include "Services/Settings/LegacyImport.h"
#include "Services/Phone/DefaultPairingStore.h"
#include "Services/Hooks/HookServer.h"
#include "Services/Phone/MobileBridge.h"
#include "Services/Phone/PhoneHandlers.h"
#include "Services/Monitor/Notifier.h"
#include "UI/agents/SharedPlanSummaryView.h"
#include "UI/agents/TodaySection.h"
#include "UI/history/HistoryWindowController.h"
#include "UI/history/PortMonitorHistorySource.h"
#include "UI/phone/MobileHeadlineSource.h"
#include "UI/phone/MobileSettingsPage.h"
#include "UI/settings/AccountSettingsPage.h"
#include "UI/settings/AgentsSettingsPage.h"
#include "UI/settings/BudgetSettingsPage.h"
#include "UI/settings/GeneralSettingsPage.h"
#include "UI/settings/PortsSettingsPage.h"
#include "UI/settings/SettingsRail.h"
#include "UI/settings/SettingsWindowController.h"
#include "UI/settings/SharedPlanSettings.h"
#include "UI/settings/TeamSettingsPage.h"
#include "Services/Monitor/PortMonitor.h"
#include "Services/Settings/SecretStores.h"
#include "Services/SharedPlan/SharedPlanStore.h"
#include "Services/SharedPlan/TranscriptCostReporter.h"
#include "Model/DayKey.h"
#include "Services/Team/TeamSync.h"
#include "Services/Usage/UsageHistoryStore.h"
#include "Services/Settings/UserDefaults.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QLoggingCategory>
#include <QProcessEnvironment>
#include <QTimer>
#include <QUrl>

Q_LOGGING_CATEGORY(lcApp, "pomarel.app")

namespace pomarel {

namespace {

// The Claude folder the shared plan reads: the user's, or in inert mode a
// private folder under the temporary folder.
QString claudeDir(bool inert)
{
    if (inert)
        return QDir::tempPath() + QStringLiteral("/pomarel-inert-%1/.claude").arg(QCoreApplication::applicationPid());
    return XdgPaths::home() + QStringLiteral("/.claude");
}

} // namespace

AppDelegate::Launch AppDelegate::Launch::live()
{
    Launch launch;
    launch.notificationServer = [] { return std::make_unique<FreedesktopNotificationServer>(); };
    launch.askNotificationPermission = [] {
        // The desktop's notification server asks the user nothing: whether
        // notifications show is known from its answer to the capabilities
        // query the server made when it was created.
        qCInfo(lcApp) << "notifications on: the desktop's notification server decides what is shown";
    };
    launch.watchWake = [](QObject* owner, std::function<void()> onWake) {
        auto* watch = new WakeWatch(QDBusConnection::systemBus(), owner);
        QObject::connect(watch, &WakeWatch::woke, owner, std::move(onWake));
    };
    launch.hookSocketPath = HookServer::defaultPath();
    launch.registerHotKey = &HotKey::create;
    launch.togglePanel = &PanelToggler::toggle;
    launch.showDetachedPanel = [] { return false; };
    launch.toggleDetachedPanel = [] {};
    launch.beep = [] { QApplication::beep(); };
    launch.step = [](const char* step) { qCDebug(lcApp) << "launch:" << step; };
    return launch;
}

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent)
    , m_launch(Launch::live())
{
    const bool inert = SecretStores::isTestHost();

    // Again here: after a first run that succeeded this returns at once; after
    // a failed file copy it tries again.
    if (!inert)
        LegacyImport().run();

    m_settings = std::make_unique<AppSettings>(UserDefaults::app());
    const UsageHistoryStore history = UsageHistoryStore::standard();
    PortMonitor::Environment monitorEnvironment = PortMonitor::Environment::live();
    monitorEnvironment.inert = inert;
    m_monitor = std::make_unique<PortMonitor>(*m_settings, history, std::move(monitorEnvironment));

    std::unique_ptr<AccountSecretStore> secrets;
    if (inert)
        secrets = std::make_unique<NoAccountSecrets>();
    else
        secrets = std::make_unique<KeychainAccountStore>();
    m_account = std::make_unique<AccountManager>(
        UserDefaults::app(), std::move(secrets), AccountManager::Environment::live());

    AccountManager* account = m_account.get();
    const auto token = [account] { return account->currentToken(); };
    m_team = std::make_unique<TeamSync>(*m_settings, history,
        TeamSync::Account {
            [account] { return account->teams(); },
            token,
            [account](const QString& rejected) { account->forgetRejectedToken(rejected); },
        },
        inert ? TeamSync::Environment {ServerHostSetting::provider(), &Calendar::current, QString()}
              : TeamSync::Environment::live());
    m_sharedPlan = std::make_unique<SharedPlanStore>(
        *m_account, SharedPlanStore::Environment::live([inert] { return claudeDir(inert); }));

    std::unique_ptr<PairingStore> pairing;
    if (inert)
        pairing = std::make_unique<NoPairingStore>();
    else
        pairing = std::make_unique<DefaultPairingStore>();
    m_bridge = std::make_unique<MobileBridge>(*m_monitor, *m_settings, std::move(pairing), token);
    // Each service that answers the phone routes its kinds of request on the
    // bridge, one handler per kind; a request no service answers is dropped
    // with a log line.
    PhoneHandlers::install(*m_bridge, *m_monitor, *m_settings);

    // Both callbacks are in place before the monitor's refresh loop can run.
    PortMonitor* monitor = m_monitor.get();
    TeamSync* team = m_team.get();
    m_monitor->onUsageRefresh = [monitor, team](std::shared_ptr<const UsageSnapshot> usage) {
        // Team sync runs in its own call on the main thread; the wait total is
        // read when that call runs.
        QTimer::singleShot(0, team, [monitor, team, usage] {
            team->tick(usage.get(), monitor->waits().totalToday(), monitor->activity(), QDateTime::currentDateTime());
        });
    };
    SharedPlanStore* sharedPlan = m_sharedPlan.get();
    m_monitor->onVisibleRefresh = [sharedPlan] { sharedPlan->tick(QDateTime::currentDateTimeUtc()); };
    // The panel's Today section shows the plan's split while there is one.
    TodaySection::sharedPlanView = [guard = QPointer<SharedPlanStore>(sharedPlan)](const QDateTime& now) -> QWidget* {
        const std::optional<SharedPlanSummary> summary
            = guard ? SharedPlanSummary::make(guard->overview(), now, 5) : std::nullopt;
        return summary ? new SharedPlanSummaryView(*summary, now) : nullptr;
    };
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    if (SecretStores::isTestHost()) {
        qCInfo(lcApp) << "launched inert: no service started";
        return;
    }
    PortMonitor* monitor = m_monitor.get();
    MobileBridge* bridge = m_bridge.get();

    m_launch.step("notifier");
    m_notificationServer = m_launch.notificationServer();
    auto notifier = std::make_unique<Notifier>(*m_notificationServer);
    Notifier* posting = notifier.get();
    notifier->onOpen = [monitor](const Notifier::Member& agent) {
        QTimer::singleShot(0, monitor, [monitor, agent] { monitor->openAgent(agent); });
    };
    notifier->onOpenHistory = [this] { QTimer::singleShot(0, this, [this] {
                        showHistory(m_settingsWindow && m_settingsWindow->window()
                                ? m_settingsWindow->window()->screen()
                                : nullptr);
                    }); };
    notifier->onResume = [monitor](const Notifier::Member& agent) {
        QTimer::singleShot(0, monitor, [monitor, agent] { monitor->resume(agent); });
    };
    m_monitor->postAlert = [posting](const UserAlert& alert) { posting->post(alert); };
    m_monitor->events().post = [posting, bridge](const AgentEventCenter::Notice& notice) {
        posting->post(notice);
        bridge->forward(notice);
    };
    m_bridge->postAlert = [posting](const UserAlert& alert) { posting->post(alert); };
    // An online phone follows the monitor's agents and ports, a snapshot at
    // most once a quiet period.
    for (auto changed : {&PortMonitor::agentsChanged, &PortMonitor::rowsChanged, &PortMonitor::waitsChanged}) {
        connect(monitor, changed, bridge, [bridge] {
            if (bridge->phoneOnline())
                bridge->snapshotSoon();
        });
    }

    m_launch.step("bridge");
    m_bridge->start();

    // The program's own data folder (hook socket, history, phone counters)
    // is private to the user.
    QString error;
    if (!XdgPaths::ensurePrivateDir(XdgPaths::appSupport(), &error))
        qCWarning(lcApp).noquote() << "Pomarel: cannot use the data folder" << XdgPaths::appSupport() << ":" << error;
    // What a killed run left half-written there goes; a running writer holds
    // its own temporaries locked, and they stay.
    for (const QString& folder : {XdgPaths::appSupport(), XdgPaths::appSupport() + QStringLiteral("/history")})
        AtomicFile::removeStaleTemporaries(folder);

    m_launch.step("hook server");
    startHookServer();
    m_launch.step("codex");
    startCodex();
    m_launch.step("transcript costs");
    startTranscriptCosts();

    if (m_settings->notifyEnabled()) {
        m_launch.step("notification permission");
        m_launch.askNotificationPermission();
    }
    m_notifier = std::move(notifier);

    m_launch.step("account");
    m_account->start();

    m_launch.step("wake watch");
    AccountManager* account = m_account.get();
    m_launch.watchWake(this, [this, account, bridge, monitor] {
        // Holds and the refresh loop's sleep count the time asleep: those due
        // meanwhile end now.
        monitor->computerWoke();
        if (m_history)
            m_history->computerWoke();
        // The account is checked again before the phone link reconnects.
        QTimer::singleShot(0, this, [account, bridge] {
            account->refreshAccount();
            bridge->reconnectNow();
        });
    });

    if (m_settings->panelDetached()) {
        m_launch.step("detached panel");
        if (m_launch.showDetachedPanel())
            m_settings->setPanelDetached(true);
    }

    m_launch.step("hot keys");
    // A change of a hot key's switch or combination registers it again.
    const auto rebindPanel = [this] { scheduleApply(m_hotKeyPending, &AppDelegate::applyHotKey); };
    connect(m_settings.get(), &AppSettings::hotKeyEnabledChanged, this, rebindPanel);
    connect(m_settings.get(), &AppSettings::hotKeyChanged, this, rebindPanel);
    const auto rebindJump = [this] { scheduleApply(m_jumpHotKeyPending, &AppDelegate::applyJumpHotKey); };
    connect(m_settings.get(), &AppSettings::jumpHotKeyEnabledChanged, this, rebindJump);
    connect(m_settings.get(), &AppSettings::jumpHotKeyChanged, this, rebindJump);
    applyHotKey();
    applyJumpHotKey();
    qCInfo(lcApp) << "launched";
}

void AppDelegate::startHookServer()
{
    PortMonitor* monitor = m_monitor.get();
    MobileBridge* bridge = m_bridge.get();
    // With this object as the context every handler runs on the main thread,
    // queued by the server: its own thread never waits for the main one.
    HookConnection::Handlers handlers;
    handlers.request = [monitor, bridge](HookRequest request, std::shared_ptr<HookReplying> connection) {
        // The dialog waits from now, whether or not a phone may answer it.
        // The ask goes on once the monitor has read who sent it: an ask no
        // phone may answer is closed at once, and its hook ends with it.
        monitor->handlePermissionRequest(
            request, [bridge, request, connection] { bridge->receiveAsk(request, connection); });
    };
    handlers.antigravity = [monitor](AntigravityHookEvent event, std::shared_ptr<HookReplying> connection) {
        monitor->handleAntigravityHook(event, connection);
    };
    handlers.agent = [monitor](AgentHookEvent event, std::shared_ptr<HookReplying> connection) {
        monitor->handleAgentHook(event, connection);
    };
    auto server = std::make_unique<HookServer>(m_launch.hookSocketPath, std::move(handlers), this);
    if (const std::optional<HookServer::StartError> failed = server->start()) {
        qCWarning(lcApp).noquote() << "Pomarel: the hook socket isn't served: " + failed->reason
                + ". Claude Code's dialogs are answered in the terminal only";
        return;
    }
    m_hookServer = std::move(server);
    // Plugin asks reach the plugin ask store through the monitor, which ties
    // them to their agent first.
    monitor->onAgentAsk = [bridge](const AgentHookEvent& event, std::optional<AgentRow> agent,
                              std::shared_ptr<HookReplying> connection) {
        bridge->receivePluginAsk(event, agent, std::move(connection));
    };
}

void AppDelegate::startCodex()
{
    PortMonitor* monitor = m_monitor.get();
    m_codex = std::make_unique<CodexDaemon>(CodexDaemon::Environment::standard(), [monitor] { return monitor->agents(); });
    m_codex->onChange = [monitor](const AgentRow& agent, CodexDaemon::Change change,
                            const std::optional<WaitSign>& wait) { monitor->handleCodex(change, agent, wait); };
    m_codex->onUnderWay = [monitor](const AgentRow& agent, const CodexDaemon::UnderWay& turn) {
        monitor->handleCodexUnderWay(turn, agent);
    };
    m_codex->onWaitRequest
        = [monitor](const AgentRow& agent, const WaitSign& request) { monitor->handleCodexWaitRequest(request, agent); };
    m_codex->onWaitOver
        = [monitor](const AgentRow& agent, const WaitSign& request) { monitor->handleCodexWaitOver(request, agent); };
    m_bridge->attach(*m_codex);
    connect(monitor, &PortMonitor::agentsChanged, m_codex.get(), &CodexDaemon::agentsChanged);
    // The hand-over may have been read before the client was made.
    m_codex->takeOverOwners(monitor->codexOwnersHandedOver());
    connect(monitor, &PortMonitor::codexOwnersRead, m_codex.get(), &CodexDaemon::takeOverOwners);
    m_codex->start();
}

void AppDelegate::startTranscriptCosts()
{
    // This computer's Claude Code sessions go to the shared plan every three
    // minutes, while the reporter installed here is set up for them.
    auto* reporter = new TranscriptCostReporter(claudeDir(false),
        TranscriptCostReporter::accountFile(XdgPaths::home(), QProcessEnvironment::systemEnvironment()),
        m_account->transport(), this);
    reporter->start(std::chrono::minutes(3));
    m_cancelTranscriptCosts = [reporter] { reporter->stop(); };
}

void AppDelegate::scheduleApply(bool& pending, void (AppDelegate::*apply)())
{
    if (pending)
        return;
    pending = true;
    QTimer::singleShot(0, this, [this, &pending, apply] {
        pending = false;
        (this->*apply)();
    });
}

void AppDelegate::applyHotKey()
{
    AppSettings* settings = m_settings.get();
    const Launch* launch = &m_launch;
    const bool registered = bindHotKey(m_hotKey, settings->hotKeyEnabled(), settings->hotKey(), [settings, launch] {
        // Whether the panel is detached is read at the moment of the press.
        if (settings->panelDetached())
            launch->toggleDetachedPanel();
        else
            launch->togglePanel(true);
    });
    if (settings->hotKeyRegistered() != registered)
        settings->setHotKeyRegistered(registered);
}

void AppDelegate::applyJumpHotKey()
{
    AppSettings* settings = m_settings.get();
    PortMonitor* monitor = m_monitor.get();
    const Launch* launch = &m_launch;
    const bool registered
        = bindHotKey(m_jumpHotKey, settings->jumpHotKeyEnabled(), settings->jumpHotKey(), [monitor, launch] {
              QTimer::singleShot(0, monitor, [monitor, launch] {
                  whenFinished(monitor->jumpToLongestWaiting(), monitor, [launch](bool jumped) {
                      if (!jumped)
                          launch->beep();
                  });
              });
          });
    if (settings->jumpHotKeyRegistered() != registered)
        settings->setJumpHotKeyRegistered(registered);
}

bool AppDelegate::bindHotKey(
    std::unique_ptr<HotKey>& slot, bool enabled, const HotKeyCombo& combo, HotKey::Action action)
{
    if (slot) {
        slot->unregister();
        slot.reset();
    }
    if (!enabled)
        return true;
    slot = m_launch.registerHotKey(combo, std::move(action));
    return slot != nullptr;
}

void AppDelegate::openUrls(const QStringList& urls)
{
    PortMonitor* monitor = m_monitor.get();
    for (const QString& text : urls) {
        const QUrl url(text);
        QTimer::singleShot(0, monitor, [monitor, url] { monitor->handleAgentEvent(url); });
    }
}

void AppDelegate::applicationWillTerminate()
{
    if (m_terminated)
        return;
    m_terminated = true;

    m_monitor->flushHistory(nullptr, true, QDateTime::currentDateTime());
    m_monitor->handOverTurns(
        QDateTime::currentDateTime(), m_codex ? m_codex->owners() : std::map<QString, ProcessKey> {});
    qCInfo(lcApp) << "quit 1/8: history flushed, turns under way handed over";

    if (m_hookServer && m_hookServer->isListening()) {
        m_hookServer->stop();
        qCInfo(lcApp) << "quit 2/8: hook server stopped";
    } else {
        qCInfo(lcApp) << "quit 2/8: hook server not running";
    }

    if (m_codex) {
        m_codex->stop();
        qCInfo(lcApp) << "quit 3/8: Codex client disconnected";
    } else {
        qCInfo(lcApp) << "quit 3/8: no Codex client";
    }

    if (m_cancelTranscriptCosts) {
        m_cancelTranscriptCosts();
        m_cancelTranscriptCosts = nullptr;
        qCInfo(lcApp) << "quit 4/8: transcript cost reporter cancelled";
    } else {
        qCInfo(lcApp) << "quit 4/8: no transcript cost reporter";
    }

    m_bridge->stop();
    qCInfo(lcApp) << "quit 5/8: phone bridge stopped";

    m_monitor->keepAwake().update(false);
    qCInfo(lcApp) << "quit 6/8: keep-awake released";

    if (m_hotKey) {
        m_hotKey->unregister();
        qCInfo(lcApp) << "quit 7/8: panel hot key unregistered";
    } else {
        qCInfo(lcApp) << "quit 7/8: no panel hot key";
    }

    const qsizetype paused = m_monitor->agentController().paused().size();
    m_monitor->agentController().resumeAll();
    qCInfo(lcApp) << "quit 8/8: paused agents resumed:" << paused;
}

void AppDelegate::showHistory(QScreen* screen)
{
    if (!m_history) {
        if (!m_historySource)
            m_historySource = std::make_unique<PortMonitorHistorySource>(m_monitor.get());
        m_history = std::make_unique<HistoryWindowController>(
            m_historySource.get(), HistoryView::Environment::live(), m_settings->defaults());
    }
    m_history->show(screen);
}

void AppDelegate::showSettings(QScreen* screen)
{
    PanelToggler::forgetHandBack();
    if (!m_settingsWindow) {
        if (!m_phoneHeadline)
            m_phoneHeadline = std::make_unique<MobileHeadlineSource>(*m_bridge, *m_account);
        if (!m_historySource)
            m_historySource = std::make_unique<PortMonitorHistorySource>(m_monitor.get());
        m_settingsWindow = std::make_unique<SettingsWindowController>(
            [this](SettingsTab tab) -> QWidget* {
                if (tab == SettingsTab::usage)
                    return new BudgetSettingsPage(*m_settings, m_historySource.get(), [this] { showHistory(); });
                if (tab == SettingsTab::general)
                    return new GeneralSettingsPage(*m_settings, &AppDelegate::relaunch);
                if (tab == SettingsTab::ports)
                    return new PortsSettingsPage(*m_settings);
                if (tab == SettingsTab::agents)
                    // The desktop's notification server asks for no permission.
                    return new AgentsSettingsPage(*m_settings, &m_monitor->events(), {}, QDir::homePath());
                if (tab == SettingsTab::phone)
                    return new MobileSettingsPage(*m_bridge, *m_settings, *m_account);
                if (tab == SettingsTab::account)
                    return new AccountSettingsPage(*m_account);
                if (tab == SettingsTab::team)
                    return makeTeamPage();
                return nullptr;
            },
            m_phoneHeadline.get());
        m_settingsWindow->setWindowMade([this](SettingsWindow* window) {
            const auto follow = [window, account = m_account.get()] {
                window->rail()->setHeadline(SettingsTab::account, SettingsHeadline::account(account->isSignedIn()));
            };
            follow();
            connect(m_account.get(), &AccountManager::signedInChanged, window, follow);
            connect(m_account.get(), &AccountManager::hasTokenChanged, window, follow);
        });
    }
    m_settingsWindow->show(screen);
}

QWidget* AppDelegate::makeTeamPage()
{
    TeamSettingsPage::Environment environment;
    environment.host = ServerHostSetting::provider();
    environment.preview = [this] {
        const QDateTime now = QDateTime::currentDateTime();
        return TeamStatsPayload::make(DayKey::string(now, Calendar::current()), m_monitor->usage().get(),
            m_monitor->waits().totalToday(), m_monitor->activity())
            .json();
    };
    environment.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    auto* plan = SharedPlanSettings::over(*m_sharedPlan);
    // Signing in or out changes what the group offers before any fetch.
    const auto follow = [plan, shared = m_sharedPlan.get()] { plan->setState(SharedPlanSettings::stateOf(*shared)); };
    connect(m_account.get(), &AccountManager::signedInChanged, plan, follow);
    connect(m_account.get(), &AccountManager::hasTokenChanged, plan, follow);
    return new TeamSettingsPage(*m_team, *m_account, *m_settings, std::move(environment), plan);
}

void AppDelegate::relaunch()
{
    // The new copy is this program by its own path, started by a detached
    // child a second from now, when this one has quit and let go of its lock.
    if (!DetachedProcess::relaunch({})) {
        qCWarning(lcApp) << "Pomarel: could not start a new copy, so this one keeps running";
        return;
    }
    QCoreApplication::quit();
}

} // namespace pomarel
