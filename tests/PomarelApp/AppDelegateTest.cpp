/*
 * Checks how the application delegate starts, follows its settings, and quits. Each test makes a
 * RecordedLaunch, prepares what the case needs, and then calls applicationDidFinishLaunching. The
 * outcome is read from two places: the ordered strings in `calls`, and the objects the delegate
 * holds afterwards. Tests about later behaviour clear `calls` after the launch, so that only new
 * entries count. Effects that come after a call returns are awaited with settle or qWaitFor before
 * they are checked.
 */
#include "PomarelApp/AppDelegate.h"

#include "Platform/NotificationServer.h"
#include "Services/Account/AccountManager.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Codex/CodexDaemon.h"
#include "Services/Settings/HotKey.h"
#include "Services/Hooks/HookServer.h"
#include "Services/Phone/MobileBridge.h"
#include "Services/Monitor/Notifier.h"
#include "Services/Monitor/PortMonitor.h"
#include "Support/CodexOffline.h"
#include "Support/PrivateXServer.h"
#include "Support/RecordedLaunch.h"
#include "Support/TempHome.h"
#include "UI/history/HistoryWindowController.h"
#include "UI/kit/PanelButton.h"
#include "UI/settings/BudgetSettingsPage.h"
#include "UI/settings/SettingsWindowController.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>
#include <utility>

using namespace pomarel;
using namespace std::chrono_literals;

using pomarel::test::RecordedLaunch;

// The whole list is compared, so an extra, missing or swapped step fails too. Each flag is off in
// one case and set against the case with both on, which ties a difference to a single flag.
TEST(AppDelegateLaunch, RunsItsStepsInOrder)
{
    struct Case {
        bool notify;
        bool detached;
        QStringList calls;
    };
    const QStringList before = {QStringLiteral("notifier"), QStringLiteral("+server"), QStringLiteral("bridge"),
        QStringLiteral("hook server"), QStringLiteral("codex"), QStringLiteral("transcript costs")};
    const QStringList ask = {QStringLiteral("notification permission"), QStringLiteral("+ask")};
    const QStringList middle = {QStringLiteral("account"), QStringLiteral("wake watch"), QStringLiteral("+watch")};
    const QStringList panel = {QStringLiteral("detached panel"), QStringLiteral("+panel")};
    const QStringList keys = {QStringLiteral("hot keys"), QStringLiteral("+register P"), QStringLiteral("+register J")};
    // With both flags on the list has 6 + 2 + 3 + 2 + 3 = 16 entries. Either flag off drops two of
    // them, the step's own name as well as its "+" entry, and leaves 14.
    const Case cases[] = {
        {true, true, before + ask + middle + panel + keys},
        {false, true, before + middle + panel + keys},
        {true, false, before + ask + middle + keys},
    };
    for (const Case& c : cases) {
        RecordedLaunch launch;
        // Both settings have to be in place before the launch, because they decide which steps it
        // runs.
        launch.delegate.settings().setNotifyEnabled(c.notify);
        launch.delegate.settings().setPanelDetached(c.detached);
        launch.delegate.applicationDidFinishLaunching();
        EXPECT_EQ(launch.calls, c.calls) << "notify " << c.notify << " detached " << c.detached;

        // What the steps leave behind.
        ASSERT_NE(launch.delegate.hookServer(), nullptr);
        EXPECT_TRUE(launch.delegate.hookServer()->isListening());
        // The socket lies in the home of this launch, so it is no fixed path shared between cases.
        EXPECT_EQ(launch.delegate.hookServer()->path(), launch.home.file(QStringLiteral("hooks.sock")));
        EXPECT_TRUE(launch.delegate.bridge().isStarted());
        // Once launched, the bridge must have a route for each of these kinds; a failure prints
        // the name of the kind that has none.
        for (const auto kind : {RelayMessage::Kind::reply, RelayMessage::Kind::stop, RelayMessage::Kind::answer,
                 RelayMessage::Kind::getUsageHistory})
            EXPECT_TRUE(launch.delegate.bridge().requests().isRouted(kind)) << RelayMessage::typeName(kind).toStdString();
        ASSERT_NE(launch.delegate.codex(), nullptr);
        EXPECT_TRUE(launch.delegate.codex()->hasLoop());
        EXPECT_TRUE(launch.delegate.account().isStarted());
        EXPECT_NE(launch.delegate.notifier(), nullptr);
        // `wake` is a callable. Here it only has to be set; the windows test below calls it.
        EXPECT_TRUE(launch.wake);
        EXPECT_EQ(launch.delegate.settings().panelDetached(), c.detached);
    }
}

// "+panel" proves that showing the panel was tried. The flag must still be true afterwards: a
// panel that fails to show must not overwrite the stored choice.
TEST(AppDelegateLaunch, PanelThatCannotBeMadeLeavesTheDetachedFlag)
{
    RecordedLaunch launch;
    launch.detachedPanelShows = false;
    launch.delegate.settings().setPanelDetached(true);
    launch.delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(launch.calls.contains(QStringLiteral("+panel")));
    EXPECT_TRUE(launch.delegate.settings().panelDetached());
}

namespace {

// The warnings of the application's log category while this lives.
class AppWarnings {
public:
    // Qt has one message handler for the whole process, so the one in place is kept and put back
    // by the destructor.
    AppWarnings() { m_previous = qInstallMessageHandler(&AppWarnings::caught); }
    ~AppWarnings() { qInstallMessageHandler(m_previous); }
    // A copy would put the old handler back a second time, and too early.
    AppWarnings(const AppWarnings&) = delete;
    AppWarnings& operator=(const AppWarnings&) = delete;
    // Returns the lines caught so far and empties the list, so the next user starts from nothing.
    QStringList take() { return std::exchange(s_lines, {}); }

private:
    // Static because Qt takes a plain function pointer, which carries no object. That is why the
    // lines are static as well, and why two instances must not overlap.
    static void caught(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        // Everything else is dropped, not passed on to the earlier handler. A null category
        // becomes an empty QByteArray and doesn't match.
        if (type == QtWarningMsg && QByteArray(context.category) == "pomarel.app")
            s_lines << message;
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

// The launch goes on without the hook socket, and the log says in plain
// words why it is not served.
TEST(AppDelegateLaunch, SocketThatCannotBeServedLeavesTheServerOut)
{
    // Stays alive to the end of the test, so its server still holds the socket when the second
    // launch asks for the same path.
    RecordedLaunch first;
    first.delegate.applicationDidFinishLaunching();
    ASSERT_NE(first.delegate.hookServer(), nullptr);

    const QString path = first.delegate.hookServer()->path();
    // The name alone is 120 bytes, more than the 108 that a Unix socket address has room for on
    // Linux, however short the home's path is.
    const QString tooLong = first.home.file(QString(120, u'h'));
    // Each path goes with the beginning of the reason expected in the log. The length is taken
    // from the encoded file name, as the message counts bytes and not characters.
    const QList<std::pair<QString, QString>> cases {
        {path, QStringLiteral("Another process already serves ") + path},
        {tooLong, QStringLiteral("The hook socket path is %1 bytes long").arg(QFile::encodeName(tooLong).size())},
    };
    for (const auto& [socket, reason] : cases) {
        // Made before the second launch, so it is destroyed after it and catches warnings from the
        // launch's whole life.
        AppWarnings warnings;
        RecordedLaunch second;
        // Replaces the socket path for this launch; it has no effect unless set before the launch
        // runs.
        second.delegate.launch().hookSocketPath = socket;
        second.delegate.applicationDidFinishLaunching();
        EXPECT_EQ(second.delegate.hookServer(), nullptr);
        const QString logged = warnings.take().filter(QStringLiteral("hook socket")).join(u'\n');
        // Only the beginning and the end of the message are fixed, which leaves room for further
        // detail between them.
        EXPECT_TRUE(logged.startsWith(QStringLiteral("Pomarel: the hook socket isn't served: ") + reason))
            << logged.toStdString();
        EXPECT_TRUE(logged.endsWith(QStringLiteral(". Claude Code's dialogs are answered in the terminal only")))
            << logged.toStdString();
        // The rest of the launch goes on.
        EXPECT_NE(second.delegate.codex(), nullptr);
        // This is the last entry of a full launch, so finding it shows that the steps after the
        // failed socket ran too.
        EXPECT_TRUE(second.calls.contains(QStringLiteral("+register J")));
    }
}

TEST(AppDelegateLaunch, HotKeyActionsFollowThePanelAndTheWaits)
{
    RecordedLaunch launch;
    launch.delegate.settings().setPanelDetached(false);
    launch.delegate.applicationDidFinishLaunching();
    // The launch must have handed over both actions; calling an empty one below would throw.
    ASSERT_TRUE(launch.panelAction && launch.jumpAction);
    launch.calls.clear();

    // The same action is called twice with the setting changed in between. The first call gives
    // "+toggle from shortcut", the second "+toggle detached", so the action has to read the
    // setting when pressed, not when registered.
    launch.panelAction();
    launch.delegate.settings().setPanelDetached(true);
    launch.panelAction();
    // No agent waits, so the jump finds nothing and beeps (once its answer
    // is back, which a loaded machine may take a while to give).
    launch.jumpAction();
    EXPECT_TRUE(QTest::qWaitFor([&] { return launch.calls.contains(QStringLiteral("+beep")); }, 20000));
    // Lets pending work finish before the exact comparison, which a second beep would fail.
    RecordedLaunch::settle();
    EXPECT_EQ(launch.calls,
        (QStringList {
            QStringLiteral("+toggle from shortcut"), QStringLiteral("+toggle detached"), QStringLiteral("+beep")}));
}

// Registering needs a real X11 display: each change of a hot key's switch or
// combination registers it again, and the registered flags tell the outcome.
TEST(AppDelegateLaunch, RebindsHotKeysWhenTheirSettingsChange)
{
    // Comes before the launch, so the keys are registered on a display of the test's own, where no
    // desktop program has taken the combination.
    POMAREL_RUN_ON_PRIVATE_X_SERVER();
    RecordedLaunch launch;
    AppSettings& settings = launch.delegate.settings();
    launch.delegate.applicationDidFinishLaunching();
    ASSERT_NE(launch.delegate.hotKey(), nullptr);
    ASSERT_NE(launch.delegate.jumpHotKey(), nullptr);
    EXPECT_TRUE(settings.hotKeyRegistered());
    EXPECT_TRUE(settings.jumpHotKeyRegistered());
    // The numbers are kept because a pointer alone can't tell a new registration from the old one;
    // a greater number can.
    const quint32 firstPanel = launch.delegate.hotKey()->id();
    const quint32 firstJump = launch.delegate.jumpHotKey()->id();
    launch.calls.clear();

    // Off: nothing registered, and that counts as registered.
    settings.setHotKeyEnabled(false);
    // The setter only starts the change, and the key is rebound afterwards, so the test settles
    // before it looks.
    RecordedLaunch::settle();
    EXPECT_EQ(launch.delegate.hotKey(), nullptr);
    EXPECT_TRUE(settings.hotKeyRegistered());

    // On again: the stored combination, under a new number.
    settings.setHotKeyEnabled(true);
    RecordedLaunch::settle();
    ASSERT_NE(launch.delegate.hotKey(), nullptr);
    EXPECT_GT(launch.delegate.hotKey()->id(), firstPanel);

    // A combination with shift alone is refused.
    settings.setHotKey(HotKeyCombo {35, HotKeyCombo::shift, QStringLiteral("P")});
    RecordedLaunch::settle();
    EXPECT_EQ(launch.delegate.hotKey(), nullptr);
    // Off and refused both leave no hot key; only this flag tells them apart, true for off and
    // false for refused.
    EXPECT_FALSE(settings.hotKeyRegistered());

    // A valid new combination registers again.
    settings.setHotKey(HotKeyCombo {35, HotKeyCombo::control | HotKeyCombo::option, QStringLiteral("P")});
    RecordedLaunch::settle();
    ASSERT_NE(launch.delegate.hotKey(), nullptr);
    EXPECT_TRUE(settings.hotKeyRegistered());

    // Two changes in a row register once.
    settings.setJumpHotKeyEnabled(false);
    // No settle in between, so both changes are still pending together and end in one
    // registration.
    settings.setJumpHotKeyEnabled(true);
    RecordedLaunch::settle();
    ASSERT_NE(launch.delegate.jumpHotKey(), nullptr);
    EXPECT_GT(launch.delegate.jumpHotKey()->id(), firstJump);
    // Counted since the launch entries were cleared, so it also shows that the panel key's changes
    // above didn't register the jump key again.
    EXPECT_EQ(launch.calls.count(QStringLiteral("+register J")), 1);
}

// The assembled program with the real Codex app server in its home: the
// Codex client connects once a Codex agent is listed, and quitting closes it.
TEST(AppDelegateLaunch, TheCodexClientConnectsWhileACodexAgentIsListedAndQuittingClosesIt)
{
    const test::NpmTool::ForTest installed = test::CodexOffline::installForTest();
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;
    // Made before the server, which is given this home to work in; the launch itself waits until
    // the server and the terminal are up.
    RecordedLaunch launch;
    const QString work = launch.home.file(QStringLiteral("work"));
    ASSERT_TRUE(QDir().mkpath(work));
    test::CodexModelServer model;
    ASSERT_TRUE(model.port());
    test::CodexAppServerProcess server(installed.program, launch.home.path(), model.baseURL());
    ASSERT_TRUE(server.waitUntilListening(20s));
    const auto terminal = test::CodexOffline::startTerminalStandIn(launch.home.file(QStringLiteral("bin")), work);
    ASSERT_TRUE(terminal && terminal->started());

    launch.delegate.applicationDidFinishLaunching();
    CodexDaemon& codex = *launch.delegate.codex();
    PortMonitor& monitor = launch.delegate.monitor();
    // Each try runs a full monitor pass and then looks at the list. The result of the inner wait
    // is dropped, since the list decides either way.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QFuture<void> pass = monitor.refresh();
            (void)QTest::qWaitFor([&] { return pass.isFinished(); }, 20'000);
            // The process id is compared as well as the kind, because another Codex agent on the
            // machine could be listed too.
            return std::any_of(monitor.agents().cbegin(), monitor.agents().cend(),
                [&](const AgentRow& row) { return row.pid == terminal->pid() && row.kind == AgentKind::codex; });
        },
        30'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return codex.isConnected(); }, 20'000));

    launch.delegate.applicationWillTerminate();
    // Checked without waiting: the client must be closed when the call returns. The daemon object
    // itself must still exist then, as `codex` refers to it.
    EXPECT_FALSE(codex.hasLoop());
    EXPECT_FALSE(codex.isConnected());
}

TEST(AppDelegateWindows, SettingsAndHistoryOpenOnceAndTheUsagePageLeadsToTheHistory)
{
    RecordedLaunch launch;
    launch.delegate.applicationDidFinishLaunching();
    launch.delegate.showSettings();
    ASSERT_TRUE(launch.delegate.settingsWindow());
    SettingsWindow* settings = launch.delegate.settingsWindow()->window();
    ASSERT_TRUE(settings);
    // A second call must bring back the same window, which the pointer comparison shows.
    launch.delegate.showSettings();
    EXPECT_EQ(launch.delegate.settingsWindow()->window(), settings);

    // The tab is selected first because page() gives the page being shown; with another page the
    // cast below yields null.
    settings->selectTab(SettingsTab::usage);
    auto* page = qobject_cast<BudgetSettingsPage*>(settings->page());
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->openHistoryRow());
    QTest::mouseClick(page->openHistoryRow()->findChild<PanelButton*>(), Qt::LeftButton);
    ASSERT_TRUE(launch.delegate.historyWindow());
    QWidget* history = launch.delegate.historyWindow()->window();
    ASSERT_TRUE(history);
    // Coming from the usage page, the history opens on the month.
    EXPECT_EQ(launch.delegate.historyWindow()->view()->range(), HistoryRange::month);

    // A notification that opens the history brings the same window.
    launch.delegate.notifier()->onOpenHistory();
    // The window is compared only after pending work has run, so one replaced late would be
    // noticed.
    RecordedLaunch::settle();
    EXPECT_EQ(launch.delegate.historyWindow()->window(), history);
    // A wake reloads what the window shows, and leaves it open.
    launch.wake();
    EXPECT_EQ(launch.delegate.historyWindow()->window(), history);
}
