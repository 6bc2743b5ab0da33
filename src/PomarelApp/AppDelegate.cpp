#include "PomarelApp/AppDelegate.h"

#include "Platform/ToolPaths.h"
#include "Platform/XdgPaths.h"
#include "Services/Account/AccountManager.h"
#include "Services/Account/KeychainAccountStore.h"
#include "Services/Account/NoAccountSecrets.h"
#include "Services/AppSettings.h"
#include "Services/Codex/CodexDaemon.h"
#include "Services/HotKey.h"
#include "Services/LegacyImport.h"
#include "Services/Mobile/DefaultPairingStore.h"
#include "Services/Mobile/HookServer.h"
#include "Services/Mobile/MobileBridge.h"
#include "Services/PortMonitor.h"
#include "Services/SecretStores.h"
#include "Services/SharedPlan/SharedPlanStore.h"
#include "Services/Team/TeamSync.h"
#include "Services/UsageHistoryStore.h"
#include "Services/UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QProcess>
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

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent)
{
    const bool inert = SecretStores::isTestHost();

    // Again here: after a first run that succeeded this returns at once; after
    // a failed file copy it tries again.
    if (!inert)
        LegacyImport().run();

    m_settings = std::make_unique<AppSettings>(UserDefaults::app());
    const UsageHistoryStore history = UsageHistoryStore::standard();
    m_monitor = std::make_unique<PortMonitor>(*m_settings, history);

    std::unique_ptr<AccountSecretStore> secrets;
    if (inert)
        secrets = std::make_unique<NoAccountSecrets>();
    else
        secrets = std::make_unique<KeychainAccountStore>();
    m_account = std::make_unique<AccountManager>(std::move(secrets));

    AccountManager* account = m_account.get();
    const auto token = [account] { return account->token(); };
    m_team = std::make_unique<TeamSync>(*m_settings, history,
        TeamSync::Account {
            [account] { return account->teams(); },
            token,
            [account] { account->forgetToken(); },
        });
    m_sharedPlan = std::make_unique<SharedPlanStore>(*m_account, [inert] { return claudeDir(inert); });

    std::unique_ptr<PairingStore> pairing;
    if (inert)
        pairing = std::make_unique<NoPairingStore>();
    else
        pairing = std::make_unique<DefaultPairingStore>();
    m_bridge = std::make_unique<MobileBridge>(*m_monitor, *m_settings, std::move(pairing), token);

    // Both callbacks are in place before the monitor's refresh loop can run.
    PortMonitor* monitor = m_monitor.get();
    TeamSync* team = m_team.get();
    m_monitor->onUsageRefresh = [monitor, team](std::shared_ptr<const UsageSnapshot> usage) {
        // Team sync runs in its own call on the main thread; the wait total is
        // read when that call runs.
        QTimer::singleShot(0, team, [monitor, team, usage] {
            team->tick(*usage, monitor->waits().totalToday, monitor->activity(), QDateTime::currentDateTime());
        });
    };
    SharedPlanStore* sharedPlan = m_sharedPlan.get();
    m_monitor->onVisibleRefresh = [sharedPlan] { sharedPlan->tick(QDateTime::currentDateTime()); };
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    if (SecretStores::isTestHost()) {
        qCInfo(lcApp) << "launched inert: no service started";
        return;
    }
    // The program's own data folder (hook socket, history, phone counters)
    // is private to the user.
    QString error;
    if (!XdgPaths::ensurePrivateDir(XdgPaths::appSupport(), &error))
        qCWarning(lcApp).noquote() << "Pomarel: cannot use the data folder" << XdgPaths::appSupport() << ":" << error;
    qCInfo(lcApp) << "launched";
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
    qCInfo(lcApp) << "quit 1/8: history flushed";

    if (m_hookServer && m_hookServer->isRunning()) {
        m_hookServer->stop();
        qCInfo(lcApp) << "quit 2/8: hook server stopped";
    } else {
        qCInfo(lcApp) << "quit 2/8: hook server not running";
    }

    if (m_codex) {
        m_codex->cancelLoop();
        m_codex->disconnect();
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

void AppDelegate::relaunch()
{
    // The shell receives the program's path as its zeroth parameter: the
    // command text is fixed and no outside text becomes part of it.
    const std::optional<QString> shell = ToolPaths::find(Tool::Sh);
    const QString program = QCoreApplication::applicationFilePath();
    if (!shell
        || !QProcess::startDetached(*shell, {QStringLiteral("-c"), QStringLiteral("sleep 1; exec \"$0\""), program}))
        qCWarning(lcApp) << "Pomarel: could not start a new copy; start Pomarel again by hand";
    QCoreApplication::quit();
}

} // namespace pomarel
