/*
 * Follows approval requests through the daemon, from the server's message to the phone's answer
 * and the server's word that the request is resolved. A request is held only for a followed thread
 * whose agent is known. answer() sends the decision at once, but its task ends only when
 * "serverRequest/resolved" arrives, the wait runs out or the daemon stops. The harness plays the
 * server and records the news about asks, the log lines and the waits, and settle() lets the
 * daemon handle what was sent before a test looks.
 */
#include "Services/Codex/CodexDaemon.h"

#include "Support/CodexDaemonHarness.h"

namespace pomarel {
namespace {

using namespace std::chrono_literals;
using test::codexRow;
using Choice = RelayMessage::AnswerChoice;
using News = QStringList;

const QString approval = QStringLiteral("item/commandExecution/requestApproval");

// Only "accept" and "decline" are offered, so allowing for the session is an invalid answer
// throughout these tests.
JSONValue approvalParams(const QString& thread, const QString& command = QStringLiteral("ls"))
{
    return JSONValue::Object {
        {"threadId", thread}, {"command", command}, {"availableDecisions", JSONValue::Array {"accept", "decline"}}};
}

class CodexDaemonAsksTest : public test::CodexDaemonHarness {
protected:
    // A connected daemon whose thread `t` waits, followed.
    void waiting(const QString& thread = QStringLiteral("t"))
    {
        // Connects only if there is no daemon yet, so a test can set up its own beforehand, with
        // other rows or through start(), and still use this.
        if (!daemon)
            connected();
        started(thread, QStringLiteral("active"));
        waits(thread);
    }
    void ask(const JSONValue& id, const QString& thread = QStringLiteral("t"))
    {
        server.serverRequest(id, approval, approvalParams(thread));
        settle();
    }
    QString heldId(size_t index = 0) const
    {
        // Asks are held in the order they came, and the index counts in that order. An index past
        // the end gives an empty id, not a read beyond the list.
        return daemon->held().size() > index ? daemon->held()[index].codex.ask.askId : QString();
    }
    ProcessKey member(qint32 pid = 11) const
    {
        // Looked up in the rows as they are now, so once a test has taken an agent's row out, its
        // key can't be had here any more.
        for (const AgentRow& row : rows)
            if (row.pid == pid)
                return row.member();
        return {};
    }
    // Returns while the answer is still waiting for its resolution. result() is what waits, so a
    // test can act in between.
    Task<AnswerResult> answer(const QString& askId, Choice choice = Choice::allow(), qint32 pid = 11)
    {
        return daemon->answer(askId, member(pid), std::move(choice));
    }
    static AnswerResult result(const Task<AnswerResult>& task)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return task.isDone(); }, 5000));
        // Stands for a task that never ended. No test here expects this refusal, so it can't pass
        // for a real result.
        return task.isDone() ? task.result() : AnswerResult::failure(AnswerRefusal::rateLimited);
    }
};

TEST_F(CodexDaemonAsksTest, AnAllowIsSentAndSucceedsOnceTheServerReportsItResolved)
{
    waiting();
    ask(JSONValue("req-1"));
    ASSERT_EQ(daemon->held().size(), 1u);
    // News of a new ask is the agent's pid and the ask's id; for one that ended it is the pid and
    // "gone".
    EXPECT_EQ(askNews, (News {QStringLiteral("11 ") + heldId()}));
    EXPECT_EQ(daemon->current(member())->summary, QStringLiteral("ls"));
    EXPECT_TRUE(daemon->holds(heldId()));

    // Kept because the ask is no longer held once it is answered, and heldId() would then give an
    // empty string.
    const QString id = heldId();
    const Task<AnswerResult> answering = answer(id);
    // Gone from the phone at once, whatever comes.
    EXPECT_EQ(askNews.last(), QStringLiteral("11 gone"));
    // Checked with no settle() in between: the response has gone out by the time answer() returns.
    ASSERT_EQ(server.responses().size(), 1);
    EXPECT_EQ(server.responses().first().first, JSONValue("req-1")); // a string id stays a string
    EXPECT_EQ(server.responses().first().second, JSONValue(JSONValue::Object {{"decision", "accept"}}));
    EXPECT_FALSE(answering.isDone());
    // Thread and request id together name the request that was resolved. Until this comes, a sent
    // answer doesn't count as taken.
    server.notify(QStringLiteral("serverRequest/resolved"), JSONValue::Object {{"threadId", "t"}, {"requestId", "req-1"}});
    EXPECT_EQ(result(answering), AnswerResult::success(rows.first().label()));
    EXPECT_FALSE(daemon->holds(id));
}

TEST_F(CodexDaemonAsksTest, RequestsNoPhoneMayAnswerStayWithTheTerminal)
{
    waiting();
    offering = false;
    ask(JSONValue(1));
    EXPECT_TRUE(daemon->held().empty());
    offering = true;
    // Three requests that fail for different reasons: one names no thread, one has a command with
    // a hidden direction mark, and one uses an unknown method.
    server.serverRequest(JSONValue(2), approval, JSONValue::Object {{"command", "ls"}});
    server.serverRequest(JSONValue(3), approval, approvalParams(QStringLiteral("t"), QStringLiteral("\u202Els")));
    server.serverRequest(JSONValue(4), QStringLiteral("item/other"), approvalParams(QStringLiteral("t")));
    settle();
    EXPECT_TRUE(daemon->held().empty());
    // No refusal is sent for them either. A response would settle the request, and the terminal
    // couldn't answer it any more.
    EXPECT_TRUE(server.responses().isEmpty());
    EXPECT_EQ(lines().filter(QStringLiteral("is left to the terminal")),
        (QStringList {
            QStringLiteral("Codex's item/commandExecution/requestApproval is left to the terminal: no phone may answer"),
            QStringLiteral("Codex's item/commandExecution/requestApproval is left to the terminal: no session named"),
            QStringLiteral(
                "Codex's item/commandExecution/requestApproval is left to the terminal: its command can't be shown whole"),
            QStringLiteral("Codex's item/other is left to the terminal: not a request Pomarel answers"),
        }));
}

TEST_F(CodexDaemonAsksTest, ARequestDuringAFollowWaitsForIt)
{
    // No answer to "thread/resume" keeps the follow under way, so the request below comes in the
    // middle of it. The test answers it by hand later.
    resumes = [](const JSONValue&) { return std::nullopt; };
    waiting();
    ask(JSONValue(1));
    EXPECT_TRUE(daemon->held().empty());
    server.answer(QStringLiteral("thread/resume"), JSONValue(JSONValue::Object {}));
    settle();
    EXPECT_EQ(daemon->held().size(), 1u);

    // The same request again is held once.
    ask(JSONValue(1));
    // The repeat neither adds an entry nor sends news a second time, so the phone keeps a single
    // ask.
    EXPECT_EQ(daemon->held().size(), 1u);
    EXPECT_EQ(askNews.size(), 1);

    // A follow (the tick's) that ends on another connection: the request is left.
    status(QStringLiteral("t"), QStringLiteral("active"));
    // Switched off while the thread begins to wait, so that the follow is started by the tick
    // below and not by the change of status.
    offering = false;
    waits(QStringLiteral("t"));
    offering = true;
    const Task<void> pass = daemon->tick();
    // The second resume is the tick's, the first having come from waiting(). It is left
    // unanswered, so the pass is still open when the request arrives.
    EXPECT_EQ(requests(QStringLiteral("thread/resume")), 2);
    ask(JSONValue(2));
    daemon->disconnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pass.isDone(); }, 5000));
    // Connected again before the check: a daemon that asked only whether it is connected now would
    // hold a request that belongs to the old connection.
    const Task<void> again = daemon->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.isDone(); }, 5000));
    settle();
    EXPECT_TRUE(daemon->held().empty());
    EXPECT_TRUE(lines().contains(QStringLiteral("Codex's item/commandExecution/requestApproval is left to the "
                                                "terminal: the connection or the agent went meanwhile")));
}

TEST_F(CodexDaemonAsksTest, TwoAgentsAsksStayApart)
{
    rows = {codexRow(11, QStringLiteral("/work/a")), codexRow(12, QStringLiteral("/work/b"))};
    connected();
    started(QStringLiteral("t"), QStringLiteral("active"));
    started(QStringLiteral("u"), QStringLiteral("active"), std::nullopt, QStringLiteral("/work/b"));
    waits(QStringLiteral("t"));
    waits(QStringLiteral("u"));
    ask(JSONValue(1), QStringLiteral("t"));
    ask(JSONValue(2), QStringLiteral("t"));
    // The same request id as the first one, on another thread. Ids are told apart by thread, so
    // this is a third ask and not a repeat. The held order is now t's two, then u's.
    ask(JSONValue(1), QStringLiteral("u"));
    ASSERT_EQ(daemon->held().size(), 3u);
    EXPECT_EQ(daemon->current(member(11))->askId, heldId(0)); // the older of two
    EXPECT_EQ(daemon->current(member(12))->askId, heldId(2));

    // An ask that belongs to another agent, a missing agent and an unknown id all read as stale. A
    // choice the ask can't take, from the right agent, is invalid. An empty result means that the
    // answer may go out.
    EXPECT_EQ(daemon->check(heldId(0), member(12), Choice::allow()), AnswerRefusal::stale);
    EXPECT_EQ(daemon->check(heldId(0), std::nullopt, Choice::allow()), AnswerRefusal::stale);
    EXPECT_EQ(daemon->check(QStringLiteral("nope"), member(11), Choice::allow()), AnswerRefusal::stale);
    EXPECT_EQ(daemon->check(heldId(0), member(11), Choice::deny(QStringLiteral("no"))), AnswerRefusal::invalid);
    EXPECT_EQ(daemon->check(heldId(0), member(11), Choice::allowAlways()), AnswerRefusal::invalid);
    EXPECT_EQ(daemon->check(heldId(1), member(11), Choice::deny()), std::nullopt);
    // answer() makes the same check before it sends: agent 11 can't answer the ask of agent 12. A
    // refused answer leaves all three asks held.
    EXPECT_EQ(result(answer(heldId(2), Choice::allow(), 11)), AnswerResult::failure(AnswerRefusal::stale));
    EXPECT_TRUE(server.responses().isEmpty());
    EXPECT_EQ(daemon->held().size(), 3u);
}

TEST_F(CodexDaemonAsksTest, AnswersThatComeTooLateOrGetNoResolution)
{
    waiting();
    ask(JSONValue(1));
    const QString first = heldId();
    // The terminal answered first.
    server.notify(QStringLiteral("serverRequest/resolved"), JSONValue::Object {{"threadId", "t"}, {"requestId", 1}});
    settle();
    EXPECT_FALSE(daemon->holds(first));
    EXPECT_EQ(result(answer(first)), AnswerResult::failure(AnswerRefusal::stale));

    // No resolution within the settle time: stale, and the ask stays gone.
    ask(JSONValue(2));
    const Task<AnswerResult> unsettled = answer(heldId());
    // Ends the one wait of three seconds, the time an answer is given to be resolved, without the
    // test having to sit through it.
    EXPECT_EQ(server.wake(3s), 1);
    EXPECT_EQ(result(unsettled), AnswerResult::failure(AnswerRefusal::stale));
    EXPECT_TRUE(daemon->held().empty());

    // The same request held again and answered while the first answer waits:
    // the first ends at once.
    ask(JSONValue(3));
    // Answering takes the ask off the held list, so the same request can be held again while this
    // answer still waits. Only one of the two can be the one that gets resolved.
    const Task<AnswerResult> earlier = answer(heldId());
    ask(JSONValue(3));
    const Task<AnswerResult> later = answer(heldId());
    EXPECT_EQ(result(earlier), AnswerResult::failure(AnswerRefusal::stale));
    // The newer answer has to go on waiting; the resolution below is its own.
    EXPECT_FALSE(later.isDone());
    server.notify(QStringLiteral("serverRequest/resolved"), JSONValue::Object {{"threadId", "t"}, {"requestId", 3}});
    EXPECT_TRUE(result(later).ok());

    // The terminal decided a moment before the phone's answer went out, while
    // the ask still looked held: the phone is told it came too late, not
    // that its answer was taken.
    ask(JSONValue(4));
    const QString raced = heldId();
    // No settle() follows, unlike in the first case, so the daemon may not have dealt with this
    // message when answer() runs.
    server.notify(QStringLiteral("serverRequest/resolved"), JSONValue::Object {{"threadId", "t"}, {"requestId", 4}});
    const Task<AnswerResult> late = answer(raced);
    EXPECT_EQ(result(late), AnswerResult::failure(AnswerRefusal::stale));
}

TEST_F(CodexDaemonAsksTest, AsksEndWithTheirAgentTheirWaitAndTheConnection)
{
    rows = {codexRow(11, QStringLiteral("/work/a")), codexRow(12, QStringLiteral("/work/b"))};
    connected();
    started(QStringLiteral("u"), QStringLiteral("active"), std::nullopt, QStringLiteral("/work/b"));
    waiting();
    waits(QStringLiteral("u"));
    ask(JSONValue(1));
    ask(JSONValue(1), QStringLiteral("u"));
    ask(JSONValue(2), QStringLiteral("u"));
    // The first ask is t's and the other two are u's, in the order they came. The ids are kept
    // because holds() is asked about them once they are gone.
    const QString a = heldId(0), b = heldId(1), c = heldId(2);
    askNews.clear();

    // The agent of "u" exits: gone within one tick.
    rows = {codexRow(11, QStringLiteral("/work/a"))};
    // Turning offers off stops new asks but doesn't take back those already held: the tick reports
    // only the two of the agent that exited, and t's stays until its thread stops waiting.
    offering = false;
    Task<void> pass = daemon->tick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pass.isDone(); }, 5000));
    // One piece of news for each ask and not for each agent, hence the same line twice.
    EXPECT_EQ(askNews, (News {QStringLiteral("12 gone"), QStringLiteral("12 gone")}));
    EXPECT_FALSE(daemon->holds(b));
    EXPECT_FALSE(daemon->holds(c));
    offering = true;

    // The thread stops waiting.
    askNews.clear();
    status(QStringLiteral("t"), QStringLiteral("active"));
    EXPECT_EQ(askNews, (News {QStringLiteral("11 gone")}));
    EXPECT_FALSE(daemon->holds(a));

    // A disconnect tells of every held ask, in order, and sends nothing.
    waits(QStringLiteral("t"));
    ask(JSONValue(5));
    ask(JSONValue(6));
    const QString first = heldId(0), second = heldId(1);
    askNews.clear();
    // Counted beforehand to show that a disconnect sends no "thread/unsubscribe", nor any answer
    // to the asks it drops.
    const int sent = int(server.requests().size());
    daemon->disconnect();
    EXPECT_EQ(askNews, (News {QStringLiteral("11 gone"), QStringLiteral("11 gone")}));
    EXPECT_EQ(server.requests().size(), sent);
    EXPECT_TRUE(server.responses().isEmpty());
    EXPECT_FALSE(daemon->holds(first) || daemon->holds(second));
}

TEST_F(CodexDaemonAsksTest, ReleasingAllGivesEveryAskBackAndStopsFollowing)
{
    waiting();
    ask(JSONValue(1));
    const QString id = heldId();
    askNews.clear();
    // Unlike a disconnect, this tells the server: one unsubscribe for the one thread followed. The
    // request itself gets no response, so the terminal can still decide it.
    daemon->releaseAll();
    EXPECT_EQ(askNews, (News {QStringLiteral("11 gone")}));
    EXPECT_FALSE(daemon->holds(id));
    EXPECT_FALSE(daemon->current(member()));
    EXPECT_TRUE(daemon->followed().empty());
    EXPECT_EQ(requests(QStringLiteral("thread/unsubscribe")), 1);
}

TEST_F(CodexDaemonAsksTest, StoppingWhileAnAnswerWaitsEndsItWithoutAnotherTick)
{
    // Set up through start() and not connected(), so that the daemon runs by itself and there is
    // something for stop() to end. waiting() then finds a daemon and uses it.
    make();
    daemon->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon->isConnected(); }, 5000));
    waiting();
    ask(JSONValue(1));
    const Task<AnswerResult> answering = answer(heldId());
    // Taken before stop(), so any later attempt to connect shows up as a larger number.
    const int attempts = server.attempts();
    daemon->stop();
    // Neither a resolution nor the end of the settle time comes here, so stop() itself must end
    // the waiting answer. Otherwise the phone would be left without a reply.
    EXPECT_EQ(result(answering), AnswerResult::failure(AnswerRefusal::stale));
    // Any wait of two seconds still pending would go on from here, and a loop that had survived
    // stop() would try to connect again.
    server.wake(2s);
    settle();
    EXPECT_EQ(server.attempts(), attempts);
    EXPECT_FALSE(daemon->isConnected());
}

} // namespace
} // namespace pomarel
