/*
 * Checks how PendingAsks takes in a permission request, holds it for the phone and lets go of it.
 * Most tests use a Store, which feeds PendingAsks made-up sessions, rows and process ancestry, and
 * read the result from the held list, the reported changes and the replies on a fake connection.
 * In those replies an empty list means the connection is still open, and a std::nullopt entry
 * means it was closed with no answer, which leaves the question to the agent's own dialog.
 * Parsing, session lookup and the moved-on rule are called directly, without a store. The fixture
 * near the end runs the same path over a real socket with a live agent process.
 */
#include "Services/Asks/PendingAsks.h"

#include "Platform/ProcFs.h"
#include "Services/Hooks/HookServer.h"
#include "Support/AskFakeConnection.h"
#include "Support/AskHookClient.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;
using namespace std::chrono_literals;
using Choice = RelayMessage::AnswerChoice;

namespace {

// The session id must stay equal to the one session() gives, as the store finds the agent through
// it. The calling process is not part of the JSON, so a test has to set it on the parsed request.
const QByteArray bashRequest
    = R"({"hook_event_name":"PermissionRequest","session_id":"s1","tool_name":"Bash","tool_input":{"command":"ls"},)"
      R"("transcript_path":"/tmp/t.jsonl","cwd":"/tmp"})";

// The text must be valid JSON, because the parse result is dereferenced unchecked. Valid JSON that
// is not a hook request fails the test but still returns an empty request, so the caller can run
// on.
HookRequest parsed(const QByteArray& json)
{
    auto request = HookRequest::from(*JSONValue::parse(json));
    EXPECT_TRUE(request);
    return request.value_or(HookRequest {});
}

// The pid and start second together identify the agent: the defaults give the member {500, 100}
// that the tests look up.
AgentRow claudeRow(qint32 pid, quint64 startSec = 100)
{
    AgentRow row;
    row.pid = pid;
    row.kind = AgentKind::claude;
    row.startSec = startSec;
    row.edit().cwd = QStringLiteral("/work/app");
    return row;
}

// The default version lies above the limits tested below (2.1.85, 2.1.233 and 2.1.288), so a test
// that does not set one gets questions, plans and the long hold. Status is left unset.
ClaudeSession session(qint32 pid, std::optional<QString> version = QStringLiteral("2.1.300"))
{
    ClaudeSession made;
    made.pid = pid;
    made.sessionId = QStringLiteral("s1");
    made.kind = QStringLiteral("interactive");
    made.version = std::move(version);
    return made;
}

// A store with injected sessions and ancestry, and the changes it reported.
struct Store {
    // The defaults fit together: session 500, row 500 and hook process 501 make a request that is
    // held. A test breaks one of them to see it refused.
    QList<ClaudeSession> sessions {session(500)};
    QList<AgentRow> rows {claudeRow(500)};
    bool offering = true;
    // One entry when an ask is held, carrying the ask, and one with std::nullopt when it ends, so
    // an ask that has come and gone adds two.
    QList<std::pair<AgentController::Member, std::optional<HookAsk>>> changes;
    // Declared last, so it is destroyed first, while the lists and the flag that its callbacks
    // read still exist.
    PendingAsks asks;

    // The callbacks capture this, so a Store has to stay at the address where it was built. They
    // read rows and offering at the time of the call, which lets a test change either one after
    // construction.
    explicit Store(PendingAsks::Environment environment = {})
        : asks(
            withFakes(std::move(environment)), [this] { return rows; }, [this] { return offering; })
    {
        asks.onChange = [this](const AgentController::Member& member, const std::optional<HookAsk>& ask) {
            changes.append({member, ask});
        };
    }
    // Replaces only the session lookup and the ancestry check; hold times and a clock set by the
    // test pass through unchanged.
    PendingAsks::Environment withFakes(PendingAsks::Environment environment)
    {
        // Two sessions may share an id, as in the tests that add agent 600 under s1. Both are
        // returned then, and the ancestry of the caller has to tell them apart.
        environment.sessions = [this](const QString& id) {
            QList<ClaudeSession> found;
            for (const ClaudeSession& candidate : sessions) {
                if (candidate.sessionId == id)
                    found.append(candidate);
            }
            return found;
        };
        // Each agent's hook process is the one numbered after it.
        environment.descends = [](qint32 a, qint32 b) { return (a == 501 && b == 500) || (a == 601 && b == 600); };
        return environment;
    }
    // Receives `request` from the hook process 501 and waits until it is decided.
    std::shared_ptr<AskFakeConnection> receive(HookRequest request, std::optional<qint32> caller = 501)
    {
        // The decision arrives through a future, so without the wait below a test could read the
        // held list before the request was decided.
        auto connection = std::make_shared<AskFakeConnection>();
        request.caller = caller;
        QFuture<void> done = asks.receive(request, connection);
        eventually([&] { return done.isFinished(); });
        return connection;
    }
};

} // namespace

// Each case starts from a request that would be held and changes just what its name says, so a
// refusal can be put down to that change.
TEST(PendingAsksTest, HoldsOnlyWhatThePhoneMayAnswer)
{
    // The change runs before the request is received and may alter the store, the request or the
    // calling pid.
    struct Case {
        const char* name;
        std::function<void(Store&, HookRequest&, std::optional<qint32>&)> change;
        bool held;
    };
    // The lambda keeps the bare pointers, which is fine for string literals and for question, as
    // they outlive the cases.
    const auto tool = [](const char* name, const char* input) {
        return [=](Store&, HookRequest& request, std::optional<qint32>&) {
            request.toolName = QString::fromLatin1(name);
            request.toolInput = *JSONValue::parse(input);
        };
    };
    // A null text removes the version altogether, which is a different case from a version that
    // cannot be read.
    const auto version = [](const char* text) {
        return [=](Store& store, HookRequest&, std::optional<qint32>&) {
            store.sessions[0].version = text ? std::optional(QString::fromLatin1(text)) : std::nullopt;
        };
    };
    const char* question = R"({"questions":[{"question":"Q","options":[{"label":"A"}]}]})";
    // The version cases come in pairs on both sides of a limit: questions are held from 2.1.85 and
    // plans from 2.1.233, while Bash needs no version. The blank plan runs with the default
    // 2.1.300, so it is refused for its text and not for its version.
    const Case cases[] = {
        {"a Bash request", [](Store&, HookRequest&, std::optional<qint32>&) {}, true},
        {"no phone", [](Store& s, HookRequest&, std::optional<qint32>&) { s.offering = false; }, false},
        {"not Claude Code", [](Store&, HookRequest& r, std::optional<qint32>&) { r.fromClaudeCode = false; }, false},
        {"no caller", [](Store&, HookRequest&, std::optional<qint32>& c) { c.reset(); }, false},
        {"a caller outside the agent", [](Store&, HookRequest&, std::optional<qint32>& c) { c = 777; }, false},
        {"no session", [](Store& s, HookRequest&, std::optional<qint32>&) { s.sessions.clear(); }, false},
        {"a session without kind", [](Store& s, HookRequest&, std::optional<qint32>&) { s.sessions[0].kind.reset(); },
            false},
        {"a cli entrypoint",
            [](Store& s, HookRequest&, std::optional<qint32>&) { s.sessions[0].entrypoint = QStringLiteral("cli"); },
            true},
        {"another entrypoint",
            [](Store& s, HookRequest&, std::optional<qint32>&) { s.sessions[0].entrypoint = QStringLiteral("sdk-ts"); },
            false},
        {"a row of another kind",
            [](Store& s, HookRequest&, std::optional<qint32>&) { s.rows[0].kind = AgentKind::codex; }, false},
        {"Bash without a version", version(nullptr), true},
        {"a question from 2.1.84",
            [&](Store& s, HookRequest& r, std::optional<qint32>& c) {
                tool("AskUserQuestion", question)(s, r, c);
                version("2.1.84")(s, r, c);
            },
            false},
        {"a question from 2.1.85",
            [&](Store& s, HookRequest& r, std::optional<qint32>& c) {
                tool("AskUserQuestion", question)(s, r, c);
                version("2.1.85")(s, r, c);
            },
            true},
        {"a plan from 2.1.232",
            [&](Store& s, HookRequest& r, std::optional<qint32>& c) {
                tool("ExitPlanMode", R"({"plan":"Go"})")(s, r, c);
                version("2.1.232")(s, r, c);
            },
            false},
        {"a plan from 2.1.233",
            [&](Store& s, HookRequest& r, std::optional<qint32>& c) {
                tool("ExitPlanMode", R"({"plan":"Go"})")(s, r, c);
                version("2.1.233")(s, r, c);
            },
            true},
        {"a plan that cannot be shown", tool("ExitPlanMode", R"({"plan":" "})"), false},
    };
    for (const Case& item : cases) {
        // A new store for each case keeps a cleared session or a switched-off phone from leaking
        // into the next one.
        Store store;
        HookRequest request = parsed(bashRequest);
        std::optional<qint32> caller = 501;
        item.change(store, request, caller);
        const auto connection = store.receive(request, caller);
        // A refused request must not be reported as a change either, otherwise listeners would be
        // told of an ask nobody can answer.
        EXPECT_EQ(store.asks.held().size(), item.held ? 1 : 0) << item.name;
        EXPECT_EQ(store.changes.size(), item.held ? 1 : 0) << item.name;
        // A request that is not held is closed without a reply.
        EXPECT_EQ(connection->replies,
            item.held ? decltype(connection->replies) {} : decltype(connection->replies) {std::nullopt})
            << item.name;
    }
}

TEST(PendingAsksTest, HoldTimesFollowTheVersionAndSubagents)
{
    // Three clearly different times, so the measured value tells which of them was chosen.
    PendingAsks::Environment environment;
    environment.hold = 400ms;
    environment.shortHold = 150ms;
    environment.subagentHold = 50ms;
    const auto expiresAfter = [&](std::optional<QString> version, bool subagent) {
        PendingAsks::Environment stopped = environment;
        // With the clock stopped at 1000 s, the deadline minus 1000 s is exactly the hold time,
        // however long the test itself takes.
        stopped.bootClock = [] { return 1000s; };
        Store store(stopped);
        store.sessions[0].version = std::move(version);
        HookRequest request = parsed(bashRequest);
        request.fromSubagent = subagent;
        const auto connection = store.receive(request);
        // value(0) gives a default entry when nothing is held, so a refused request shows up as 0
        // ms in the comparison instead of reading past the end of the list.
        const auto timer = store.asks.held().value(0).expiry;
        return timer && timer->deadline()
            ? std::chrono::duration_cast<std::chrono::milliseconds>(*timer->deadline() - 1000s)
            : 0ms;
    };
    // The long hold starts at 2.1.288, and a version that cannot be parsed gets the short one. A
    // subagent's request gets its own time even at 2.1.300, which would otherwise mean 400 ms.
    EXPECT_EQ(expiresAfter(QStringLiteral("2.1.287"), false), 150ms);
    EXPECT_EQ(expiresAfter(QStringLiteral("2.1.288"), false), 400ms);
    EXPECT_EQ(expiresAfter(QStringLiteral("unknown"), false), 150ms);
    EXPECT_EQ(expiresAfter(QStringLiteral("2.1.300"), true), 50ms);

    // When the time has passed the connection is closed and the change told once.
    Store store(environment);
    // This store runs on the environment's own clock with the default version, so the 400 ms hold
    // really passes, well within the 2000 ms allowed.
    const auto connection = store.receive(parsed(bashRequest));
    ASSERT_EQ(store.changes.size(), 1);
    EXPECT_TRUE(eventually([&] { return store.changes.size() == 2; }, 2000));
    EXPECT_FALSE(store.changes.last().second);
    EXPECT_EQ(connection->replies, (QList<std::optional<QByteArray>> {std::nullopt}));
    EXPECT_TRUE(store.asks.held().isEmpty());
}

// Hold times count the time the computer spends suspended: a hold that ran
// out while it slept ends when it wakes, not hours later.
TEST(PendingAsksTest, HoldTimesCountTimeAsleep)
{
    // The clock reads this variable by reference, so adding to it plays the part of time spent
    // asleep. It is declared before the store and so outlives it.
    std::chrono::nanoseconds boot = 5000s;
    PendingAsks::Environment environment;
    environment.bootClock = [&boot] { return boot; };
    Store store(environment);
    store.sessions[0].version = QStringLiteral("2.1.200"); // the 590 s hold
    const auto connection = store.receive(parsed(bashRequest));
    ASSERT_EQ(store.asks.held().size(), 1);

    // Asleep for 100 s: still held after waking.
    boot += 100s;
    // Makes the timers compare their deadlines with the clock now, as the test moves only the
    // clock and no real time passes. The first jump leaves 490 s of the 590 s hold; the second
    // brings the total to 600 s, which is past it.
    BootTimer::checkAll();
    EXPECT_EQ(store.asks.held().size(), 1);
    EXPECT_TRUE(connection->replies.isEmpty());

    // Asleep past the hold: it ends at wake-up, closed without a reply.
    boot += 500s;
    BootTimer::checkAll();
    EXPECT_TRUE(store.asks.held().isEmpty());
    EXPECT_EQ(connection->replies, (QList<std::optional<QByteArray>> {std::nullopt}));
    ASSERT_EQ(store.changes.size(), 2);
    EXPECT_FALSE(store.changes.last().second);
}

// Four asks pass through one store here, and the change counts add up across the sections: each
// ask gives one change when held and one when it ends, which makes 2, 4 and finally 8.
TEST(PendingAsksTest, AnswersAreCheckedAndTheFirstEndingWins)
{
    Store store;
    const auto connection = store.receive(parsed(bashRequest));
    ASSERT_EQ(store.asks.held().size(), 1);
    const QString id = store.asks.held().first().hook.ask.askId;
    const AgentController::Member member {500, 100};
    EXPECT_EQ(store.asks.current(member)->askId, id);
    // The same pid with another start second is another process, so an agent that got a reused pid
    // does not inherit the ask.
    EXPECT_EQ(store.asks.current({500, 101}), std::nullopt);

    // A wrong id, a wrong member or no member at all is stale, meaning the ask is not there for
    // this caller. A choice that does not fit this Bash request is invalid, although the ask
    // itself is current.
    EXPECT_EQ(store.asks.check(QStringLiteral("other"), member, Choice::allow()), AnswerRefusal::stale);
    EXPECT_EQ(store.asks.check(id, AgentController::Member {500, 101}, Choice::allow()), AnswerRefusal::stale);
    EXPECT_EQ(store.asks.check(id, std::nullopt, Choice::allow()), AnswerRefusal::stale);
    EXPECT_EQ(store.asks.check(id, member, Choice::approvePlan(QStringLiteral("auto"))), AnswerRefusal::invalid);
    EXPECT_EQ(store.asks.check(id, member, Choice::allowAlways()), AnswerRefusal::invalid);
    EXPECT_EQ(store.asks.check(id, member, Choice::allow()), std::nullopt);
    EXPECT_EQ(store.changes.size(), 1); // checking changes nothing

    // The hook process goes away first: a late answer is stale.
    connection->gone();
    EXPECT_TRUE(eventually([&] { return store.asks.held().isEmpty(); }));
    // The refusal is expected to be ready at once, since result() is read without waiting for the
    // event loop.
    const QFuture<AnswerResult> late = store.asks.answer(id, member, Choice::allow());
    EXPECT_EQ(late.result(), AnswerResult::failure(AnswerRefusal::stale));
    EXPECT_EQ(store.changes.size(), 2);

    // A write that fails after the entry was taken is stale too.
    const auto failing = store.receive(parsed(bashRequest));
    // Set after the ask is held, so it is the write of the answer that fails.
    failing->writes = false;
    const QString second = store.asks.held().first().hook.ask.askId;
    QFuture<AnswerResult> result = store.asks.answer(second, member, Choice::allow());
    eventually([&] { return result.isFinished(); });
    // The ask is taken out before the write and is not put back when that fails, so it cannot be
    // answered a second time.
    EXPECT_EQ(result.result(), AnswerResult::failure(AnswerRefusal::stale));
    EXPECT_TRUE(store.asks.held().isEmpty());
    failing->gone(); // a late gone notice finds nothing
    QTest::qWait(20);
    EXPECT_EQ(store.changes.size(), 4);

    // Releasing closes every held connection without a reply.
    store.sessions.append(session(600));
    store.rows.append(claudeRow(600));
    const auto one = store.receive(parsed(bashRequest));
    const auto two = store.receive(parsed(bashRequest), 601);
    ASSERT_EQ(store.asks.held().size(), 2);
    store.asks.releaseAll();
    EXPECT_TRUE(store.asks.held().isEmpty());
    EXPECT_EQ(one->replies, (QList<std::optional<QByteArray>> {std::nullopt}));
    EXPECT_EQ(two->replies, (QList<std::optional<QByteArray>> {std::nullopt}));
    EXPECT_EQ(store.changes.size(), 8);
}

// The agent's own dialog went away while its hook stays: a newer ask of the
// same agent, or a turn that started or ended in it, ends the older asks
// without a decision; another agent's asks stay, and so do asks that came
// after the turn event.
TEST(PendingAsksTest, ANewerAskOrATurnEndsTheAgentsOlderAsks)
{
    Store store;
    store.sessions.append(session(600));
    store.rows.append(claudeRow(600));
    const AgentController::Member agent {500, 100};
    const AgentController::Member other {600, 100};
    const auto first = store.receive(parsed(bashRequest));
    const auto elsewhere = store.receive(parsed(bashRequest), 601);
    // Kept before the next request arrives, as current() gives the newer ask from then on.
    const QString firstId = store.asks.current(agent)->askId;
    const auto second = store.receive(parsed(bashRequest));
    ASSERT_EQ(store.asks.held().size(), 2);
    EXPECT_NE(store.asks.current(agent)->askId, firstId);
    EXPECT_EQ(first->replies, (QList<std::optional<QByteArray>> {std::nullopt}));
    EXPECT_EQ(store.asks.check(firstId, agent, Choice::allow()), AnswerRefusal::stale);

    // Taken after the second ask was held and before the third arrives, so it stands for a turn
    // event that is older than the third ask.
    const auto before = std::chrono::steady_clock::now();
    // This already ends the second ask, so the turn events below have just the third left to act
    // on for this agent.
    const auto third = store.receive(parsed(bashRequest));
    ASSERT_TRUE(store.asks.current(agent));
    // Only asks that came before the event end with it: the third came
    // after, as a new dialog comes after the turn that opened it.
    store.asks.turnEvent(agent, before);
    EXPECT_EQ(second->replies, (QList<std::optional<QByteArray>> {std::nullopt})) << "ended by the third";
    EXPECT_TRUE(third->replies.isEmpty());
    ASSERT_TRUE(store.asks.current(agent));
    // This event is later than the third ask and ends it. The ask of agent 600 stays open, as a
    // turn event counts for its own agent alone.
    store.asks.turnEvent(agent, std::chrono::steady_clock::now());
    EXPECT_EQ(store.asks.current(agent), std::nullopt);
    EXPECT_EQ(third->replies, (QList<std::optional<QByteArray>> {std::nullopt}));
    EXPECT_TRUE(elsewhere->replies.isEmpty());
    EXPECT_TRUE(store.asks.current(other));
}

// What the agent's session file says after the ask was held: the ask ends
// once the file moved on from the wait it showed, and only then.
TEST(PendingAsksTest, AnAskEndsWhenTheSessionMovesOnFromItsWait)
{
    using Status = ClaudeSession::Status;
    // A fixed moment, so the offsets in the readings are exact and do not depend on when the test
    // runs.
    const QDateTime held = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    struct Reading {
        std::optional<Status> status;
        qint64 since; // seconds after the hold; negative: before it
        QString sessionId = QStringLiteral("s1");
    };
    struct Case {
        const char* what;
        QList<Reading> readings;
        int endsAt; // the reading that ends it, from 0; -1: none does
    };
    // In the third case, busy at -20 is older than the hold and proves nothing, waiting at 1 is
    // the wait of this ask, its repeat changes nothing, and idle at 3 ends the ask at reading 3. A
    // second waiting status with a newer time counts as the next dialog, so that ends the ask too.
    const QList<Case> cases {
        {"waiting, then answered in the terminal", {{Status::waiting, -1}, {Status::busy, 5}}, 1},
        {"waiting all along", {{Status::waiting, -1}, {Status::waiting, -1}}, -1},
        {"the hook before the wait shows, then answered",
            {{Status::busy, -20}, {Status::waiting, 1}, {Status::waiting, 1}, {Status::idle, 3}}, 3},
        {"busy since before the hold", {{Status::busy, -20}, {Status::busy, -20}}, -1},
        {"answered before the wait was ever seen", {{Status::busy, 2}}, 0},
        {"a later wait: the next dialog", {{Status::waiting, -1}, {Status::waiting, 4}}, 1},
        {"no status in the file", {{std::nullopt, 3}}, -1},
        {"another session in the process", {{Status::waiting, -1, QStringLiteral("s2")}}, 0},
    };
    for (const Case& c : cases) {
        // One entry goes through the readings of a case in order, because what an earlier reading
        // showed matters for a later one: a wait that begins after the hold is fine as the first
        // wait seen, but not as the second.
        PendingAsks::Held entry;
        entry.hook.request.sessionId = QStringLiteral("s1");
        entry.heldAt = held;
        int ended = -1;
        // Stops at the first reading that ends the ask, so ended holds its index, or -1 when the
        // readings run out.
        for (int i = 0; i < c.readings.size() && ended < 0; ++i) {
            ClaudeSession reading = session(500);
            reading.sessionId = c.readings[i].sessionId;
            reading.status = c.readings[i].status;
            reading.statusUpdatedAt = held.addSecs(c.readings[i].since);
            if (PendingAsks::movedOn(entry, reading))
                ended = i;
        }
        EXPECT_EQ(ended, c.endsAt) << c.what;
    }
}

TEST(PendingAsksTest, IdsAndVersions)
{
    // 22 characters is the length of 16 bytes in base64url without padding.
    const QRegularExpression base64url(QStringLiteral("^[A-Za-z0-9_-]{22}$"));
    const QString first = PendingAsks::newID();
    EXPECT_TRUE(base64url.match(first).hasMatch()) << qPrintable(first);
    EXPECT_NE(first, PendingAsks::newID());

    using V = PendingAsks::Version;
    // Three numbers are needed. Empty parts are skipped, so "2..1.85" reads as 2.1.85, and a
    // fourth part or text after a space is ignored. Too few parts or a leading letter give no
    // version.
    const std::pair<const char*, std::optional<V>> cases[] = {
        {"2.1.85", V {2, 1, 85}},
        {"2.1.85 (Claude Code)", V {2, 1, 85}},
        {"2..1.85", V {2, 1, 85}},
        {"2.1.85.4", V {2, 1, 85}},
        {"2.1", std::nullopt},
        {"v2.1.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(PendingAsks::parse(QString::fromLatin1(text)), expected) << text;
}

TEST(PendingAsksTest, SessionsAreFoundByIdAndAncestryIsWalked)
{
    TempHome home;
    // Only this file should be found: 2.json names another session, 3.json is broken and must not
    // stop the search, and 4.txt has the right id but not the json ending.
    home.write(QStringLiteral("sessions/1.json"), R"({"pid":1,"sessionId":"s1","kind":"interactive"})");
    home.write(QStringLiteral("sessions/2.json"), R"({"pid":2,"sessionId":"s2"})");
    home.write(QStringLiteral("sessions/3.json"), "{not json");
    home.write(QStringLiteral("sessions/4.txt"), R"({"pid":4,"sessionId":"s1"})");
    const auto found = PendingAsks::sessionsNamed(QStringLiteral("s1"), home.file(QStringLiteral("sessions")));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first().pid, 1);
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(PendingAsks::sessionsNamed(QStringLiteral("s9"), home.file(QStringLiteral("nowhere"))).isEmpty());

    // The background sleep and the wait keep the shell alive as the parent of a second process,
    // which gives a real chain of test, shell and sleep.
    SpawnedGroup shell({"/bin/sh", "-c", "/bin/sleep 30 & wait"});
    pid_t child = 0;
    // The sleep appears only once the shell has forked, so the process list is read again until
    // some process names the shell as its parent.
    ASSERT_TRUE(eventually([&] {
        for (const qint32 pid : ProcFs::listPids()) {
            const auto stat = ProcFs::readStat(pid);
            if (stat && stat->ppid == shell.pid())
                child = pid;
        }
        return child > 0;
    }));
    // The walk goes up more than one level: from the sleep to the shell, then to this test. It
    // does not run downwards, a process does not descend from itself, and pid 1 is not accepted as
    // an ancestor.
    EXPECT_TRUE(PendingAsks::descendsFrom(child, shell.pid()));
    EXPECT_TRUE(PendingAsks::descendsFrom(child, qint32(getpid())));
    EXPECT_FALSE(PendingAsks::descendsFrom(shell.pid(), child));
    EXPECT_FALSE(PendingAsks::descendsFrom(child, child));
    EXPECT_FALSE(PendingAsks::descendsFrom(child, 1));
}

// The whole road on the real socket: a Claude Code agent's hook sends its
// PermissionRequest and waits on the connection.
class PendingAsksSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HookConnection::Handlers handlers;
        handlers.request = [this](HookRequest request, std::shared_ptr<HookReplying> connection) {
            m_asks.receive(request, std::move(connection));
        };
        m_server = std::make_unique<HookServer>(HookServer::defaultPath(), handlers, &m_context);
        // A true result from start() means failure.
        ASSERT_FALSE(m_server->start());
        // Only whether an ask is present is kept, so an ask that was held and released reads as
        // true, false.
        m_asks.onChange = [this](const AgentController::Member&, const std::optional<HookAsk>& ask) {
            m_changes.append(ask.has_value());
        };
    }

    // Starts the agent and its hook; the agent's session file names it.
    AskHookClient& start()
    {
        // The agent's pid is known only once the client exists, so the session file and the row
        // that carry it come after.
        m_client = std::make_unique<AskHookClient>(m_server->path(), bashRequest, m_folder.path());
        const qint32 pid = m_client->agent();
        // The store uses the live environment here, so the session is found through this file and
        // not through an injected list.
        m_home.write(QStringLiteral(".claude/sessions/%1.json").arg(pid),
            QStringLiteral(R"({"pid":%1,"sessionId":"s1","kind":"interactive","version":"2.1.300"})")
                .arg(pid)
                .toUtf8());
        // Takes the start second of the running process, so the row describes the real agent. The
        // agent must still be alive at this point, as the stat result is dereferenced unchecked.
        AgentRow row = claudeRow(pid, ProcFs::startSecFromTicks(ProcFs::readStat(pid)->startTicks));
        m_rows = {row};
        return *m_client;
    }

    TempHome m_home;
    QTemporaryDir m_folder;
    QObject m_context;
    bool m_offering = true;
    QList<AgentRow> m_rows;
    QList<bool> m_changes; // held (true) or released (false)
    // Its callbacks read the rows and the flag, which are declared above it and so outlive it.
    PendingAsks m_asks {PendingAsks::Environment::live(), [this] { return m_rows; }, [this] { return m_offering; }};
    // Declared after the store and the context, so it is destroyed before them and its handler
    // cannot be called on a store that is gone.
    std::unique_ptr<HookServer> m_server;
    std::unique_ptr<AskHookClient> m_client;
};

TEST_F(PendingAsksSocketTest, AllowIsWrittenOnTheHeldConnection)
{
    AskHookClient& client = start();
    ASSERT_TRUE(eventually([&] { return m_changes.size() == 1; }));
    EXPECT_TRUE(m_changes.first());
    const auto ask = m_asks.current(m_rows.first().member());
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->summary, "ls");
    EXPECT_FALSE(client.received()); // still waiting

    QFuture<AnswerResult> result = m_asks.answer(ask->askId, m_rows.first().member(), Choice::allow());
    ASSERT_TRUE(eventually([&] { return result.isFinished(); }));
    // A successful answer carries the label of the agent's row.
    EXPECT_EQ(result.result(), AnswerResult::success(m_rows.first().label()));
    ASSERT_TRUE(eventually([&] { return client.received().has_value(); }));
    // Compared as exact text, so a change in key order or spacing fails here too.
    EXPECT_EQ(*client.received(),
        R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})");
    EXPECT_EQ(m_changes, (QList<bool> {true, false}));
}

TEST_F(PendingAsksSocketTest, WithoutAPhoneTheHookGetsEndOfFileAtOnce)
{
    // Must be set before the client starts, since the flag decides whether the request is held.
    m_offering = false;
    AskHookClient& client = start();
    ASSERT_TRUE(eventually([&] { return client.received().has_value(); }));
    // An empty byte array means the connection ended without data, while no value at all would
    // mean the hook is still waiting.
    EXPECT_EQ(*client.received(), QByteArray());
    EXPECT_TRUE(m_changes.isEmpty());
}

TEST_F(PendingAsksSocketTest, AHookThatGoesAwayReleasesItsAsk)
{
    AskHookClient& client = start();
    ASSERT_TRUE(eventually([&] { return m_changes.size() == 1; }));
    client.killClient();
    // The held connection is watched every 250 ms.
    EXPECT_TRUE(eventually([&] { return m_changes.size() == 2; }, 1000));
    // Longer than one 250 ms round of the watch, so a second release of the same ask would show up
    // as a third change.
    QTest::qWait(300);
    EXPECT_EQ(m_changes, (QList<bool> {true, false}));
    EXPECT_TRUE(m_asks.held().isEmpty());
}

// The lookup takes 200 ms and the store leaves its scope in the meantime. The connection must
// still be closed, or the hook would wait for an answer that nobody can give.
TEST(PendingAsksTest, AStoreGoneDuringTheLookupLeavesTheRequestToTheDialog)
{
    auto connection = std::make_shared<AskFakeConnection>();
    // Lives outside the block so that the future outlasts the store; the test waits for the reply
    // and not for this.
    QFuture<void> decided;
    {
        PendingAsks::Environment environment;
        environment.sessions = [](const QString&) {
            QThread::msleep(200);
            return QList<ClaudeSession> {session(500)};
        };
        // Ancestry, row, session and phone would all let this request be held, so the close
        // without a reply comes from the missing store and not from a refusal.
        environment.descends = [](qint32, qint32) { return true; };
        PendingAsks asks(
            environment, [] { return QList<AgentRow> {claudeRow(500)}; }, [] { return true; });
        HookRequest request = parsed(bashRequest);
        request.caller = 501;
        decided = asks.receive(request, connection);
    }
    EXPECT_TRUE(eventually([&] { return !connection->replies.isEmpty(); }, 2000));
    EXPECT_EQ(connection->replies, (QList<std::optional<QByteArray>> {std::nullopt}));
}
