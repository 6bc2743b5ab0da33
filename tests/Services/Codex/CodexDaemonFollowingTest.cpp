#include "Services/Codex/CodexDaemon.h"

#include "Support/CodexDaemonHarness.h"

namespace pomarel {
namespace {

using namespace std::chrono_literals;
using test::codexRow;
using test::codexStatus;
using test::codexThread;
using Change = CodexDaemon::Change;
using Changes = QList<std::pair<qint32, Change>>;

class CodexDaemonFollowingTest : public test::CodexDaemonHarness { };

TEST_F(CodexDaemonFollowingTest, TheLoopConnectsWhileACodexRowIsListedAndEndsOnStop)
{
    const auto nextTick = [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.sleeping(2s) == 1; }, 5000));
        EXPECT_EQ(server.wake(2s), 1);
    };
    make();
    daemon->start();
    daemon->start();
    // One loop, sleeping after its first tick, which connected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.sleeping(2s) == 1; }, 5000));
    settle();
    EXPECT_EQ(server.sleeping(2s), 1);
    EXPECT_TRUE(daemon->isConnected());
    EXPECT_EQ(server.attempts(), 1);

    // Rows of the desktop app only: the tick disconnects, and with no Codex
    // agent to follow the loop sets no timer.
    rows = {codexRow(11, QStringLiteral("/work/a"), QStringLiteral("Codex"))};
    const quint64 before = daemon->generation();
    nextTick();
    EXPECT_FALSE(daemon->isConnected());
    EXPECT_EQ(daemon->generation(), before + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon->isWaitingForAgents(); }, 5000));
    settle();
    EXPECT_EQ(server.sleeping(2s), 0);
    // Rows that change without a Codex agent among them wake nothing.
    rows.clear();
    daemon->agentsChanged();
    settle();
    EXPECT_TRUE(daemon->isWaitingForAgents());
    EXPECT_EQ(server.sleeping(2s), 0);
    EXPECT_EQ(daemon->generation(), before + 1);

    // A row again: the loop ticks at once and connects, then sleeps again.
    rows = {codexRow(11, QStringLiteral("/work/a"))};
    daemon->agentsChanged();
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon->isConnected(); }, 5000));
    EXPECT_FALSE(daemon->isWaitingForAgents());
    EXPECT_EQ(server.attempts(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.sleeping(2s) == 1; }, 5000));

    daemon->stop();
    EXPECT_FALSE(daemon->hasLoop());
    EXPECT_FALSE(daemon->isConnected());
    const quint64 stopped = daemon->generation();
    server.wake(2s);
    settle();
    EXPECT_EQ(daemon->generation(), stopped);
    EXPECT_EQ(server.sleeping(2s), 0);
    EXPECT_EQ(server.attempts(), 2);
}

// A thread (and its parent, for a sub-thread) known in one state, then changed.
struct Transition {
    const char* name;
    bool sub;
    QString from; // "idle", "active", "waiting"
    QString to; // the same, or "closed"
    Changes expected;
};

// A turn that asked and then went on ends as the server says its last turn
// ended: declined and stopped in the terminal, it is interrupted, no finished
// task. A turn that asked nothing is not read again.
TEST_F(CodexDaemonFollowingTest, ATurnStoppedAfterItsApprovalEndsInterrupted)
{
    offering = false;
    const struct {
        const char* last;
        Change ending;
    } cases[] = {{"interrupted", Change::interrupted}, {"completed", Change::stop}};
    for (const auto& c : cases) {
        connected();
        changes.clear();
        turns = {JSONValue::Object {{"id", "turn-1"}, {"status", "completed"}},
            JSONValue::Object {{"id", "turn-2"}, {"status", c.last}}};
        const qsizetype reads = requests(QStringLiteral("thread/read"));
        started(QStringLiteral("t"), QStringLiteral("active"));
        waits(QStringLiteral("t"));
        status(QStringLiteral("t"), QStringLiteral("active"));
        status(QStringLiteral("t"), QStringLiteral("idle"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() == 3; }, 5000)) << c.last;
        EXPECT_EQ(changes, (Changes {{11, Change::waiting}, {11, Change::progress}, {11, c.ending}})) << c.last;
        EXPECT_EQ(requests(QStringLiteral("thread/read")), reads + 1) << c.last;

        changes.clear();
        status(QStringLiteral("t"), QStringLiteral("active"));
        status(QStringLiteral("t"), QStringLiteral("idle"));
        EXPECT_EQ(changes, (Changes {{11, Change::start}, {11, Change::stop}})) << c.last;
        EXPECT_EQ(requests(QStringLiteral("thread/read")), reads + 1) << c.last;
    }
}

TEST_F(CodexDaemonFollowingTest, StatusChangesBecomeTheAgentsChanges)
{
    offering = false;
    const QString idle = QStringLiteral("idle"), active = QStringLiteral("active"), waiting = QStringLiteral("waiting"),
                  closed = QStringLiteral("closed");
    const Transition cases[] = {
        {"top idle to active", false, idle, active, {{11, Change::start}}},
        {"sub idle to active", true, idle, active, {}},
        {"top waiting to active", false, waiting, active, {{11, Change::progress}}},
        {"sub waiting to active", true, waiting, active, {{11, Change::progress}}},
        {"top active to idle", false, active, idle, {{11, Change::stop}}},
        {"sub active to idle", true, active, idle, {}},
        {"top waiting to idle", false, waiting, idle, {{11, Change::stop}}},
        {"sub waiting to idle", true, waiting, idle, {{11, Change::progress}}},
        {"same state", false, active, active, {}},
        {"top active to waiting", false, active, waiting, {{11, Change::waiting}}},
        {"top closed while waiting", false, waiting, closed, {{11, Change::stop}}},
        {"sub closed while waiting", true, waiting, closed, {{11, Change::progress}}},
        {"closed while working", false, active, closed, {}},
    };
    for (const Transition& c : cases) {
        connected();
        changes.clear();
        const std::optional<QString> parent = c.sub ? std::optional(QStringLiteral("p")) : std::nullopt;
        if (c.sub)
            started(QStringLiteral("p"));
        started(QStringLiteral("t"), c.from == waiting ? active : c.from, parent);
        if (c.from == waiting)
            waits(QStringLiteral("t"));
        changes.clear();
        if (c.to == closed)
            server.notify(QStringLiteral("thread/closed"), JSONValue::Object {{"threadId", "t"}});
        else if (c.to == waiting)
            waits(QStringLiteral("t"));
        else
            status(QStringLiteral("t"), c.to);
        settle();
        EXPECT_EQ(changes, c.expected) << c.name;
    }
    // Each waiting thread was followed all the same, so that the requests
    // its wait is for reach the client; the terminal answers them.
    EXPECT_EQ(requests(QStringLiteral("thread/resume")), 7);
    EXPECT_TRUE(lines().contains(
        QStringLiteral("A Codex session waits; no phone may answer, so what it asks stays the terminal's")));
}

TEST_F(CodexDaemonFollowingTest, AWaitIsFollowedAndToldOnlyIfItLastsAMoment)
{
    resumes = [](const JSONValue&) { return std::nullopt; }; // held until answered
    connected();
    started(QStringLiteral("t"), QStringLiteral("active"));
    waits(QStringLiteral("t"));
    ASSERT_EQ(requests(QStringLiteral("thread/resume")), 1);
    EXPECT_EQ(server.requests(QStringLiteral("thread/resume")).first().params,
        JSONValue(JSONValue::Object {{"threadId", "t"}, {"excludeTurns", true},
            {"initialTurnsPage", JSONValue::Object {{"limit", 1}, {"itemsView", "full"}}}}));
    EXPECT_EQ(server.sleeping(600ms), 0); // the moment starts once it is followed
    server.answer(QStringLiteral("thread/resume"), JSONValue(JSONValue::Object {}));
    settle();
    EXPECT_EQ(daemon->followed(), std::set<QString> {QStringLiteral("t")});
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_EQ(wakeWhenAsleep(600ms), 1);
    EXPECT_EQ(changes, (Changes {{11, Change::waiting}}));

    // A wait that ends within the moment is never told; the thread is let go.
    changes.clear();
    status(QStringLiteral("t"), QStringLiteral("active"));
    EXPECT_EQ(requests(QStringLiteral("thread/unsubscribe")), 1);
    EXPECT_TRUE(daemon->followed().empty());
    waits(QStringLiteral("t"));
    server.answer(QStringLiteral("thread/resume"), JSONValue(JSONValue::Object {}));
    settle();
    status(QStringLiteral("t"), QStringLiteral("active"));
    server.wake(600ms);
    EXPECT_EQ(changes, (Changes {{11, Change::progress}, {11, Change::progress}}));
}

TEST_F(CodexDaemonFollowingTest, AFailedFollowIsTriedAgainByATickOnlyAfterThirtySeconds)
{
    resumes = [](const JSONValue&) { return CodexRPC::Response(CodexRPC::Failure::refused(QStringLiteral("no"))); };
    connected();
    started(QStringLiteral("t"), QStringLiteral("active"));
    waits(QStringLiteral("t"));
    EXPECT_EQ(requests(QStringLiteral("thread/resume")), 1);
    EXPECT_TRUE(lines().contains(
        QStringLiteral("Codex's server didn't let Pomarel follow a waiting session; tried again later")));
    // The wait is still told.
    wakeWhenAsleep(600ms);
    EXPECT_EQ(changes, (Changes {{11, Change::waiting}}));

    const QDateTime failedAt = server.clock;
    server.clock = failedAt.addSecs(10);
    Task<void> pass = daemon->tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pass.isDone(); }, 5000));
    EXPECT_EQ(requests(QStringLiteral("thread/resume")), 1);

    offering = false;
    server.clock = failedAt.addSecs(30);
    pass = daemon->tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pass.isDone(); }, 5000));
    EXPECT_EQ(requests(QStringLiteral("thread/resume")), 1);

    offering = true;
    pass = daemon->tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pass.isDone(); }, 5000));
    EXPECT_EQ(requests(QStringLiteral("thread/resume")), 2);
}

// Two Codex terminals in one folder on one server: the server doesn't say
// which of them opened a thread, so a wait of the thread is shown on both
// rather than on neither, and ends on both; its turn's start and end are
// nobody's. Its requests stay with the terminals, and the log says why at
// info level.
TEST_F(CodexDaemonFollowingTest, AWaitInAFolderOfSeveralCodexAgentsIsShownOnEachOfThem)
{
    const QString line = QStringLiteral("A Codex session waits in a folder where 2 Codex agents are listed, and which of "
                                        "them it belongs to can't be told; the wait is shown on each of them");
    for (const bool phone : {false, true}) {
        offering = phone;
        rows = {codexRow(11, QStringLiteral("/work/a")), codexRow(12, QStringLiteral("/work/a")),
            codexRow(13, QStringLiteral("/work/b"))};
        connected();
        lines().clear();
        changes.clear();
        started(QStringLiteral("t"), QStringLiteral("idle"));
        status(QStringLiteral("t"), QStringLiteral("active"));
        EXPECT_TRUE(changes.isEmpty()) << phone;
        waits(QStringLiteral("t"));
        EXPECT_EQ(changes, (Changes {{11, Change::sharedWaiting}, {12, Change::sharedWaiting}})) << phone;
        EXPECT_EQ(lines().count(QStringLiteral("info: ") + line), 1) << lines().join(u'\n').toStdString();
        server.serverRequest(JSONValue(7), QStringLiteral("item/commandExecution/requestApproval"),
            JSONValue::Object {{"threadId", "t"}, {"itemId", "i"}, {"command", "ls"}});
        settle();
        EXPECT_TRUE(askNews.isEmpty()) << phone;
        EXPECT_EQ(requests(QStringLiteral("thread/resume")), 0) << phone;

        changes.clear();
        status(QStringLiteral("t"), QStringLiteral("active"));
        status(QStringLiteral("t"), QStringLiteral("idle"));
        EXPECT_EQ(changes, (Changes {{11, Change::sharedWaitOver}, {12, Change::sharedWaitOver}})) << phone;

        // One of them left: the thread is the other's again, whole.
        changes.clear();
        rows.removeFirst();
        status(QStringLiteral("t"), QStringLiteral("active"));
        EXPECT_EQ(changes, (Changes {{12, Change::start}})) << phone;
    }
}

// Two Codex terminals in one folder whose screens can't be read, a session
// of each waiting at once: each wait is shown on both agents, named by its
// session, and the answer to one ends that one's wait only, on both. Likewise
// an agent whose own session and its sub-session wait hears of each wait's
// end by its own name.
TEST_F(CodexDaemonFollowingTest, AnAgentsWaitEndsOnlyWhenNoWaitItCarriesRemains)
{
    const Changes shared {{11, Change::sharedWaiting}, {12, Change::sharedWaiting}};
    for (const bool phone : {false, true}) {
        offering = phone;
        rows = {codexRow(11, QStringLiteral("/work/a")), codexRow(12, QStringLiteral("/work/a"))};
        connected();
        changes.clear();
        waitNews.clear();
        started(QStringLiteral("t"), QStringLiteral("active"));
        started(QStringLiteral("u"), QStringLiteral("active"));
        waits(QStringLiteral("t"));
        waits(QStringLiteral("u"));
        EXPECT_EQ(changes, shared + shared) << phone;
        // Each wait is named by its thread, as it begins and as it ends.
        const QStringList opened {QStringLiteral("11 t@1"), QStringLiteral("12 t@1"), QStringLiteral("11 u@2"),
            QStringLiteral("12 u@2")};
        EXPECT_EQ(waitNews, opened) << phone;
        changes.clear();
        waitNews.clear();
        status(QStringLiteral("t"), QStringLiteral("active"));
        EXPECT_EQ(changes, (Changes {{11, Change::sharedWaitOver}, {12, Change::sharedWaitOver}})) << phone;
        EXPECT_EQ(waitNews, opened.mid(0, 2)) << phone;
        status(QStringLiteral("u"), QStringLiteral("active"));
        EXPECT_EQ(waitNews, opened) << phone;
    }

    offering = false;
    rows = {codexRow(11, QStringLiteral("/work/a"))};
    connected();
    changes.clear();
    started(QStringLiteral("p"), QStringLiteral("active"));
    started(QStringLiteral("s"), QStringLiteral("active"), QStringLiteral("p"));
    waits(QStringLiteral("p"));
    waits(QStringLiteral("s"));
    waitNews.clear();
    status(QStringLiteral("s"), QStringLiteral("active"));
    EXPECT_EQ(changes, (Changes {{11, Change::waiting}, {11, Change::waiting}, {11, Change::progress}}));
    EXPECT_EQ(waitNews, QStringList {QStringLiteral("11 s@2")});
    status(QStringLiteral("p"), QStringLiteral("active"));
    EXPECT_EQ(changes.last(), std::make_pair(qint32(11), Change::progress));
    EXPECT_EQ(waitNews.last(), QStringLiteral("11 p@1"));
}

// Whoever answers them, the requests a session waits on reach the client,
// which names them to the agent by their keys: with no phone to answer, the
// waiting session is followed all the same and its requests are left to the
// terminal. The session is let go once it no longer waits.
TEST_F(CodexDaemonFollowingTest, TheRequestsAWaitIsForAreNamedPhoneOrNot)
{
    for (const bool phone : {false, true}) {
        offering = phone;
        connected();
        askNews.clear();
        started(QStringLiteral("t"), QStringLiteral("active"));
        const int resumes = requests(QStringLiteral("thread/resume"));
        const int unsubscribes = requests(QStringLiteral("thread/unsubscribe"));
        waits(QStringLiteral("t"));
        EXPECT_EQ(requests(QStringLiteral("thread/resume")), resumes + 1) << phone;
        server.serverRequest(JSONValue(3), QStringLiteral("item/commandExecution/requestApproval"),
            JSONValue::Object {{"threadId", "t"}, {"itemId", "i"}, {"command", "ls"}});
        settle();
        EXPECT_TRUE(waitNews.contains(QStringLiteral("11 asked t#3"))) << phone;
        EXPECT_EQ(askNews.size(), phone ? 1 : 0) << phone;
        server.notify(QStringLiteral("serverRequest/resolved"), JSONValue::Object {{"threadId", "t"}, {"requestId", 3}});
        settle();
        EXPECT_TRUE(waitNews.contains(QStringLiteral("11 over t#3"))) << phone;
        status(QStringLiteral("t"), QStringLiteral("active"));
        EXPECT_EQ(requests(QStringLiteral("thread/unsubscribe")), unsubscribes + 1) << phone;
        EXPECT_TRUE(daemon->followed().empty()) << phone;
    }
}

// What Codex 0.177.3's terminal UI shows while it asks to run a command, and
// while it waits for a prompt.
const QString approvalScreen = QStringLiteral(
    "\n  Would you like to run the following command?\n\n  Environment: local\n\n"
    "  Reason: The test needs this command to run.\n\n  $ echo shown-on-one\n\n\n"
    "\u203A 1. Yes, proceed (y)\n"
    "  2. Yes, and don't ask again for commands that start with `echo shown-on-one` (p)\n"
    "  3. No, and tell Codex what to do differently (esc)\n\n"
    "  Press enter to confirm or esc to cancel\n");
const QString promptScreen = QStringLiteral(
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\n\u203A Ask Codex to do anything\n"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\n  gpt-fake default \u00B7 /work/a\n");

// Two Codex terminals in one folder: the terminal that draws a session's
// approval is the one that runs it. The wait goes to that agent alone, and
// so does the session's work from then on; where no screen or several tell
// it, the wait is shown on each of them as before.
TEST_F(CodexDaemonFollowingTest, AWaitInAFolderOfSeveralCodexAgentsGoesToTheOneWhoseScreenShowsIt)
{
    offering = false;
    using Screens = std::function<std::optional<QString>(qint32 pid, int look)>;
    const Changes shared {{11, Change::sharedWaiting}, {12, Change::sharedWaiting}};
    const struct {
        const char* name;
        Screens screens;
        qint32 owner; // 0: none told
        int looks; // how many looks it takes
    } cases[] = {
        {"the first shows it", [](qint32 pid, int) { return pid == 11 ? approvalScreen : promptScreen; }, 11, 2},
        {"the second draws it a moment later",
            [](qint32 pid, int look) { return pid == 12 && look >= 2 ? approvalScreen : promptScreen; }, 12, 4},
        {"the first on one look only",
            [](qint32 pid, int look) { return pid == 11 && look == 0 ? approvalScreen : promptScreen; }, 0,
            CodexDaemon::ownerLooks},
        {"both show one", [](qint32, int) { return approvalScreen; }, 0, CodexDaemon::ownerLooks},
        {"neither shows one", [](qint32, int) { return promptScreen; }, 0, CodexDaemon::ownerLooks},
        {"no screen can be read", [](qint32, int) { return std::optional<QString>(); }, 0, 1},
    };
    for (const auto& c : cases) {
        rows = {codexRow(11, QStringLiteral("/work/a")), codexRow(12, QStringLiteral("/work/a")),
            codexRow(13, QStringLiteral("/work/b"))};
        QHash<qint32, int> looks;
        screen = [&](const AgentRow& row) { return c.screens(row.pid, looks[row.pid]++); };
        connected();
        changes.clear();
        started(QStringLiteral("t"), QStringLiteral("idle"));
        status(QStringLiteral("t"), QStringLiteral("active"));
        // No screen shows its turn running: the looks at its start tell nothing.
        while (server.sleeping(500ms) == 1) {
            server.wake(500ms);
            settle();
        }
        EXPECT_TRUE(changes.isEmpty()) << c.name;
        looks.clear();
        waits(QStringLiteral("t"));
        while (server.sleeping(500ms) == 1) {
            EXPECT_TRUE(changes.isEmpty()) << c.name;
            server.wake(500ms);
            settle();
        }
        EXPECT_EQ(looks.value(11), c.looks) << c.name;
        EXPECT_EQ(looks.value(13), 0) << c.name;
        if (c.owner) {
            EXPECT_EQ(changes, (Changes {{c.owner, Change::start}, {c.owner, Change::waiting}})) << c.name;
            EXPECT_EQ(daemon->owners(), (std::map<QString, ProcessKey> {{QStringLiteral("t"), rows[c.owner - 11].member()}}))
                << c.name;
            EXPECT_EQ(lines().count(QStringLiteral("info: A Codex session's approval shows on the terminal of one of the 2 "
                                                   "Codex agents of its folder; the session is that agent's from now on")),
                1)
                << c.name;
        } else {
            EXPECT_EQ(changes, shared) << c.name;
            EXPECT_TRUE(daemon->owners().empty()) << c.name;
        }

        // Its work from then on: the owner's alone, and its later turns too.
        changes.clear();
        status(QStringLiteral("t"), QStringLiteral("active"));
        status(QStringLiteral("t"), QStringLiteral("idle"));
        status(QStringLiteral("t"), QStringLiteral("active"));
        if (c.owner)
            EXPECT_EQ(changes, (Changes {{c.owner, Change::progress}, {c.owner, Change::stop}, {c.owner, Change::start}}))
                << c.name;
        else
            EXPECT_EQ(changes, (Changes {{11, Change::sharedWaitOver}, {12, Change::sharedWaitOver}})) << c.name;
        // The looks at the later turn's start tell nothing either.
        while (server.sleeping(500ms) > 0) {
            server.wake(500ms);
            settle();
        }
        EXPECT_EQ(changes.size(), c.owner ? 3 : 2) << c.name;
        lines().clear();
    }
    screen = nullptr;
}

// With a phone to answer, the told owner's approval is offered as any
// agent's: followed, told a moment later, and held as its ask. A screen
// that shows the approval of another session already told is passed over.
TEST_F(CodexDaemonFollowingTest, AnApprovalShownOnOneScreenIsThatAgentsAsk)
{
    rows = {codexRow(11, QStringLiteral("/work/a")), codexRow(12, QStringLiteral("/work/a"))};
    QSet<qint32> asking;
    screen = [&](const AgentRow& row) { return asking.contains(row.pid) ? approvalScreen : promptScreen; };
    connected();
    const auto approval = [&](const QString& thread, int request) {
        server.serverRequest(JSONValue(request), QStringLiteral("item/commandExecution/requestApproval"),
            JSONValue::Object {{"threadId", thread}, {"itemId", "i"}, {"command", "echo shown-on-one"}});
        settle();
    };
    const struct {
        QString thread;
        qint32 owner;
    } steps[] = {{QStringLiteral("u"), 11}, {QStringLiteral("t"), 12}};
    for (const auto& step : steps) {
        changes.clear();
        askNews.clear();
        asking.insert(step.owner);
        started(step.thread, QStringLiteral("active"));
        const int resumes = requests(QStringLiteral("thread/resume"));
        waits(step.thread);
        // Told by the second look.
        EXPECT_TRUE(changes.isEmpty()) << step.owner;
        EXPECT_EQ(wakeWhenAsleep(500ms), 1) << step.owner;
        settle();
        EXPECT_EQ(changes, (Changes {{step.owner, Change::start}})) << step.owner;
        EXPECT_EQ(requests(QStringLiteral("thread/resume")), resumes + 1) << step.owner;
        EXPECT_EQ(wakeWhenAsleep(600ms), 1) << step.owner;
        EXPECT_EQ(changes, (Changes {{step.owner, Change::start}, {step.owner, Change::waiting}})) << step.owner;
        approval(step.thread, step.owner);
        ASSERT_EQ(askNews.size(), 1) << step.owner;
        EXPECT_TRUE(askNews.first().startsWith(QString::number(step.owner) + u' ')) << askNews.first().toStdString();
        EXPECT_EQ(daemon->current(rows[step.owner - 11].member())->summary, QStringLiteral("echo shown-on-one"));
    }
    screen = nullptr;
}

// What the terminal UI shows while a turn runs (here, a command approved).
const QString workingScreen
    = QStringLiteral("\u2022 Ran echo before\n\n  \u25B8 Running sleep 40\n\n"
                     "\u2022 Working (7s \u2022 esc to interrupt)\n\n"
                     "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\n\u203A Ask Codex to do anything\n"
                     "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\n"
                     "  gpt-fake default \u00B7 /work/a\n");

// Two Codex terminals in one folder: the terminal that draws a session's
// turn running as it starts is the one that runs it. The turn goes to that
// agent, and its end too; where no screen or several show one, the turn
// stays nobody's. A terminal whose own tied session is under way is not
// asked; one whose tied session is at rest may run another.
TEST_F(CodexDaemonFollowingTest, ATurnInAFolderOfSeveralCodexAgentsGoesToTheOneWhoseScreenShowsItRunning)
{
    offering = false;
    const struct {
        const char* name;
        QSet<qint32> working; // whose screens show a turn running
        QString earlier; // "": none; else a session tied to 11 first, then in this state
        qint32 owner; // 0: none told
    } cases[] = {
        {"one shows it", {12}, {}, 12},
        {"neither shows it", {}, {}, 0},
        {"both show it", {11, 12}, {}, 0},
        {"the other runs its own turn", {11, 12}, QStringLiteral("active"), 12},
        {"the other's own session waits", {11, 12}, QStringLiteral("waiting"), 12},
        {"the other's own session is at rest", {11, 12}, QStringLiteral("idle"), 0},
    };
    for (const auto& c : cases) {
        rows = {codexRow(11, QStringLiteral("/work/a")), codexRow(12, QStringLiteral("/work/a")),
            codexRow(13, QStringLiteral("/work/b"))};
        QSet<qint32> working;
        QHash<qint32, int> looks;
        screen = [&](const AgentRow& row) {
            ++looks[row.pid];
            return working.contains(row.pid) ? workingScreen : promptScreen;
        };
        const auto drain = [&] {
            while (server.sleeping(500ms) > 0) {
                server.wake(500ms);
                settle();
            }
        };
        connected();
        lines().clear();
        changes.clear();
        std::map<QString, ProcessKey> owners;
        if (!c.earlier.isEmpty()) {
            working = {11};
            started(QStringLiteral("u"), QStringLiteral("idle"));
            status(QStringLiteral("u"), QStringLiteral("active"));
            drain();
            ASSERT_EQ(changes, (Changes {{11, Change::start}})) << c.name;
            owners.insert({QStringLiteral("u"), rows[0].member()});
            if (c.earlier == QLatin1String("waiting"))
                waits(QStringLiteral("u"));
            else if (c.earlier != QLatin1String("active"))
                status(QStringLiteral("u"), c.earlier);
            lines().clear();
        }
        changes.clear();
        looks.clear();
        working = c.working;
        started(QStringLiteral("t"), QStringLiteral("idle"));
        status(QStringLiteral("t"), QStringLiteral("active"));
        drain();
        EXPECT_EQ(looks.value(13), 0) << c.name;
        EXPECT_EQ(looks.value(12), c.owner ? 2 : CodexDaemon::ownerLooks) << c.name;
        if (c.owner) {
            owners.insert({QStringLiteral("t"), rows[c.owner - 11].member()});
            EXPECT_EQ(changes, (Changes {{c.owner, Change::start}})) << c.name;
            EXPECT_EQ(
                lines().count(QStringLiteral("info: A Codex session's turn shows on the terminal of one of the 2 "
                                             "Codex agents of its folder; the session is that agent's from now on")),
                1)
                << c.name;
        } else {
            EXPECT_TRUE(changes.isEmpty()) << c.name;
        }
        EXPECT_EQ(daemon->owners(), owners) << c.name;

        // Its end, and its later turns, are the owner's alone.
        changes.clear();
        status(QStringLiteral("t"), QStringLiteral("idle"));
        status(QStringLiteral("t"), QStringLiteral("active"));
        if (c.owner)
            EXPECT_EQ(changes, (Changes {{c.owner, Change::stop}, {c.owner, Change::start}})) << c.name;
        else
            EXPECT_TRUE(changes.isEmpty()) << c.name;
        drain();
    }
    screen = nullptr;
}

// A session listed at connect while it waits or works (as after a restart
// of Pomarel) and told by its screen: its owner takes up the turn under way
// by the server's word, as the one agent of a folder would.
TEST_F(CodexDaemonFollowingTest, ATurnListedAtConnectIsTakenUpByTheAgentWhoseScreenShowsIt)
{
    offering = false;
    const struct {
        const char* name;
        QStringList flags;
        QString shown; // what the owner's screen shows
        QStringList expected;
    } cases[] = {
        {"waiting", {QStringLiteral("waitingOnApproval")}, approvalScreen,
            {QStringLiteral("12 under way since 1797515464, waiting"), QStringLiteral("12 waiting")}},
        {"working", {}, workingScreen,
            {QStringLiteral("12 under way since 1797515464"), QStringLiteral("12 start")}},
    };
    for (const auto& c : cases) {
        rows = {codexRow(11, QStringLiteral("/work/a")), codexRow(12, QStringLiteral("/work/a"))};
        screen = [&](const AgentRow& row) { return row.pid == 12 ? c.shown : promptScreen; };
        turns = {JSONValue::Object {{"id", "turn-1"}, {"status", "inProgress"}, {"startedAt", qint64(1'797'515'464)}}};
        const test::FakeCodexServer::Script script = server.script;
        server.script = [&c, script](const QString& method, const JSONValue& params) -> std::optional<CodexRPC::Response> {
            if (method == QLatin1String("thread/loaded/list"))
                return JSONValue(JSONValue::Object {{"data", JSONValue::Array {"t"}}});
            if (method == QLatin1String("thread/read") && params[QStringLiteral("includeTurns")] != JSONValue(true))
                return JSONValue(JSONValue::Object {{"thread",
                    codexThread(QStringLiteral("t"), QStringLiteral("/work/a"), codexStatus(QStringLiteral("active"), c.flags))}});
            return script(method, params);
        };
        make();
        QStringList heard;
        daemon->onUnderWay = [&](const AgentRow& row, const CodexDaemon::UnderWay& turn) {
            heard.append(QStringLiteral("%1 under way since %2%3")
                    .arg(row.pid)
                    .arg(turn.turnStart.toSecsSinceEpoch())
                    .arg(turn.waiting ? QStringLiteral(", waiting") : QString()));
        };
        daemon->onChange = [&](const AgentRow& row, Change change, const std::optional<WaitSign>&) {
            heard.append(QStringLiteral("%1 %2").arg(row.pid).arg(
                change == Change::waiting ? "waiting" : (change == Change::start ? "start" : "other")));
        };
        const Task<void> connecting = daemon->connect();
        // The second look tells it.
        EXPECT_EQ(wakeWhenAsleep(500ms), 1) << c.name;
        ASSERT_TRUE(QTest::qWaitFor([&] { return connecting.isDone() && heard.size() >= 2; }, 5000)) << c.name;
        settle();
        EXPECT_EQ(heard, c.expected) << c.name;
        server.script = script;
    }
    screen = nullptr;
}

TEST_F(CodexDaemonFollowingTest, ThreadsAreReadWhenUnknownAndReplacedWhenStartedAgain)
{
    connected();
    status(QStringLiteral("u"), QStringLiteral("active"));
    ASSERT_EQ(requests(QStringLiteral("thread/read")), 1);
    server.answer(QStringLiteral("thread/read"), CodexRPC::Failure::refused(QStringLiteral("unknown")));
    settle();
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_FALSE(daemon->sessions().contains(QStringLiteral("u")));

    started(QStringLiteral("t"), QStringLiteral("idle"));
    started(QStringLiteral("t"), QStringLiteral("active"), QStringLiteral("p"));
    EXPECT_EQ(daemon->sessions().at(QStringLiteral("t")).state, CodexDaemon::State::active);
    EXPECT_EQ(daemon->sessions().at(QStringLiteral("t")).parent, QStringLiteral("p"));
    EXPECT_TRUE(changes.isEmpty());
}

// A thread first heard of while under way (as after a restart of Pomarel):
// the server's word on when its turn began, and whether it waits, is told
// before the change that word makes, so that the monitor can take up the
// turn an earlier run followed. A thread at rest, or whose last turn is over,
// tells nothing of the kind.
TEST_F(CodexDaemonFollowingTest, AThreadFirstSeenUnderWayTellsWhenItsTurnBegan)
{
    offering = false;
    const JSONValue began(qint64(1'797'515'464));
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'797'515'464, Qt::UTC);
    const struct {
        const char* name;
        QString status;
        QStringList flags;
        QString turn;
        QStringList expected;
    } cases[] = {
        {"working", QStringLiteral("active"), {}, QStringLiteral("inProgress"), {QStringLiteral("under way"), QStringLiteral("start")}},
        {"waiting", QStringLiteral("active"), {QStringLiteral("waitingOnApproval")}, QStringLiteral("inProgress"),
            {QStringLiteral("under way, waiting"), QStringLiteral("waiting")}},
        {"turn over", QStringLiteral("active"), {}, QStringLiteral("completed"), {QStringLiteral("start")}},
        {"at rest", QStringLiteral("idle"), {}, QStringLiteral("inProgress"), {}},
    };
    for (const auto& c : cases) {
        turns = {JSONValue::Object {{"id", "turn-1"}, {"status", c.turn}, {"startedAt", began}}};
        connected();
        QStringList heard;
        daemon->onUnderWay = [&](const AgentRow& row, const CodexDaemon::UnderWay& turn) {
            EXPECT_EQ(row.pid, 11);
            EXPECT_EQ(turn.turnStart, at);
            heard.append(turn.waiting ? QStringLiteral("under way, waiting") : QStringLiteral("under way"));
        };
        daemon->onChange = [&](const AgentRow&, Change change, const std::optional<WaitSign>&) {
            heard.append(change == Change::start ? QStringLiteral("start")
                                                 : (change == Change::waiting ? QStringLiteral("waiting")
                                                                              : QStringLiteral("other")));
        };
        status(QStringLiteral("t"), c.status, c.flags);
        server.answer(QStringLiteral("thread/read"),
            JSONValue(JSONValue::Object {{"thread",
                codexThread(QStringLiteral("t"), QStringLiteral("/work/a"), codexStatus(c.status, c.flags))}}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return heard.size() >= c.expected.size(); }, 5000)) << c.name;
        settle();
        EXPECT_EQ(heard, c.expected) << c.name;
    }
}

TEST_F(CodexDaemonFollowingTest, FileChangesAreNotedOnlyForFollowedThreads)
{
    const auto item = [](const QString& id, JSONValue::Array changes) {
        return JSONValue(JSONValue::Object {
            {"threadId", "t"}, {"item", JSONValue::Object {{"type", "fileChange"}, {"id", id}, {"changes", changes}}}});
    };
    const JSONValue::Array two {JSONValue::Object {{"path", "/work/a/x.c"}}, JSONValue::Object {{"path", "/work/a/b.c"}}};
    connected();
    started(QStringLiteral("t"), QStringLiteral("active"));
    server.notify(QStringLiteral("item/started"), item(QStringLiteral("i0"), two));
    settle();
    EXPECT_TRUE(daemon->files().empty());

    // Followed: the resume's own turns are noted too.
    resumes = [&](const JSONValue&) {
        return CodexRPC::Response(JSONValue(JSONValue::Object {{"initialTurnsPage",
            JSONValue::Object {{"data", JSONValue::Array {JSONValue::Object {{"items", JSONValue::Array {
                JSONValue::Object {{"type", "fileChange"}, {"id", "i1"},
                    {"changes", JSONValue::Array {JSONValue::Object {{"path", "/work/a/r.c"}}}}},
                JSONValue::Object {{"type", "agentMessage"}, {"id", "m"}}}}}}}}}}));
    };
    waits(QStringLiteral("t"));
    server.notify(QStringLiteral("item/started"), item(QStringLiteral("i2"), two));
    server.notify(QStringLiteral("item/started"),
        item(QStringLiteral("i3"), JSONValue::Array {JSONValue::Object {{"path", "/a"}}, JSONValue::Object {}}));
    server.notify(QStringLiteral("item/started"), item(QStringLiteral("i4"), JSONValue::Array {}));
    settle();
    EXPECT_EQ(daemon->files(),
        (std::map<QString, QStringList> {
            {QStringLiteral("t#\"i1\""), {QStringLiteral("/work/a/r.c")}},
            {QStringLiteral("t#\"i2\""), {QStringLiteral("/work/a/x.c"), QStringLiteral("/work/a/b.c")}},
        }));
    // Closing the thread forgets them and sends nothing.
    server.notify(QStringLiteral("thread/closed"), JSONValue::Object {{"threadId", "t"}});
    settle();
    EXPECT_TRUE(daemon->files().empty());
    EXPECT_TRUE(daemon->followed().empty());
    EXPECT_EQ(requests(QStringLiteral("thread/unsubscribe")), 1); // the wait's end let it go
}

} // namespace
} // namespace pomarel
