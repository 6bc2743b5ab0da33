/*
 * Drives a CodexDaemon through connecting, listing the loaded threads, taking notifications and
 * going away, against a scripted server. Unless a test sets another script, requests stay open
 * until the test answers them, so it can stop the daemon at a chosen await and act there. A
 * typical test keeps the task connect() returns, waits until a request has arrived, answers it,
 * and then checks the daemon and the server's counts. settle() comes before checks that something
 * did not happen, since queued work could otherwise still bring it about.
 */
#include "Services/Codex/CodexDaemon.h"

#include "Support/CodexDaemonHarness.h"

namespace pomarel {
namespace {

using namespace std::chrono_literals;
using test::codexRow;
using test::codexStatus;
using test::codexThread;
using Change = CodexDaemon::Change;

// Builds the result of one "thread/loaded/list" request. A null cursor marks the last page. The
// cursor is a JSONValue rather than a string because the daemon must also cope with one that is a
// number.
JSONValue page(const QStringList& ids, const JSONValue& cursor)
{
    JSONValue::Array data;
    for (const QString& id : ids)
        data.emplace_back(id);
    return JSONValue::Object {{"data", std::move(data)}, {"nextCursor", cursor}};
}

// Names count threads from the given number on: ids(20, 20) gives t20 to t39. Ranges that follow
// each other share no name, which the counts of reads below rely on.
QStringList ids(int from, int count)
{
    QStringList list;
    for (int i = from; i < from + count; ++i)
        list.append(QStringLiteral("t%1").arg(i));
    return list;
}

class CodexDaemonConnectionTest : public test::CodexDaemonHarness {
protected:
    // The base is set up first, so that nothing it sets can replace the two settings made here.
    void SetUp() override
    {
        CodexDaemonHarness::SetUp();
        offering = false;
        // Every request waits for the test's answer.
        server.script = [](const QString&, const JSONValue&) { return std::nullopt; };
    }

    // Answers every thread/read with an idle terminal-UI thread in /work/a.
    void readsAnswer()
    {
        // Other methods still get no answer, so a test that uses this keeps the listing itself in
        // its own hands.
        server.script = [](const QString& method, const JSONValue& params) -> std::optional<CodexRPC::Response> {
            if (method != QLatin1String("thread/read"))
                return std::nullopt;
            const QString id = params.stringMember(u"threadId").value_or(QString());
            return JSONValue(JSONValue::Object {
                {"thread", codexThread(id, QStringLiteral("/work/a"), codexStatus(QStringLiteral("idle")))}});
        };
    }
};

TEST_F(CodexDaemonConnectionTest, NoSocketFileMeansNoAttemptAndNoLogLine)
{
    server.socketExists = false;
    // Taken before connect(), so that even an attempt given up at once would show as a changed
    // generation.
    const quint64 before = make().generation();
    const Task<void> connecting = daemon->connect();
    // Checked without waiting: with no socket file, connect() must end before it first suspends.
    EXPECT_TRUE(connecting.isDone());
    EXPECT_EQ(server.attempts(), 0);
    EXPECT_EQ(daemon->generation(), before);
    EXPECT_TRUE(lines().isEmpty());
}

TEST_F(CodexDaemonConnectionTest, OnlyRowsOfTheDesktopAppCloseTheNewConnectionAtOnce)
{
    // The third argument is what makes this a row of the desktop app; the rows the daemon follows
    // are made without it.
    rows = {codexRow(11, QStringLiteral("/work/a"), QStringLiteral("Codex"))};
    make();
    const Task<void> connecting = daemon->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return connecting.isDone(); }, 5000));
    EXPECT_EQ(server.attempts(), 1);
    EXPECT_EQ(server.closes(), 1);
    EXPECT_FALSE(daemon->isConnected());
    // The rows are judged before anything is sent, so the server sees a connection open and close
    // with no request on it.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(CodexDaemonConnectionTest, LoadedThreadsAreListedPageByPage)
{
    readsAnswer();
    // Runs one connect() to its end, answering each list request with what the callback makes of
    // its params, and returns the list requests on record. The record is not emptied here, so a
    // caller that wants one run's count must clear it first.
    const auto lists = [&](std::function<JSONValue(const JSONValue&)> answer) {
        const Task<void> connecting = daemon->connect();
        // A pass answers at most one page, so 40 passes leave room for twice the twenty pages the
        // daemon may ask for. A listing that went on without end would fail the check below
        // instead of hanging the test.
        for (int i = 0; i < 40 && !connecting.isDone(); ++i) {
            // Waits for an open page request or the end of the connect. Without the second
            // condition, a connect that ended during the wait would hold the test for the full
            // five seconds.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    for (const auto& request : server.requests(QStringLiteral("thread/loaded/list")))
                        if (!request.answered())
                            return true;
                    return connecting.isDone();
                },
                5000));
            const auto open = server.requests(QStringLiteral("thread/loaded/list"));
            // The wait may have ended because the connect did, with no request left open. Pages
            // are asked for one after another, so an open one is the last.
            if (!open.isEmpty() && !open.last().answered())
                server.answer(QStringLiteral("thread/loaded/list"), answer(open.last().params));
            settle();
        }
        EXPECT_TRUE(connecting.isDone());
        return server.requests(QStringLiteral("thread/loaded/list"));
    };

    // 45 threads over pages of 20.
    make();
    // No cursor gives t0 to t19 and "c1", "c1" gives t20 to t39 and "c2", and "c2" gives t40 to
    // t44 and a null cursor, which ends the listing: three requests, 20 + 20 + 5 = 45 threads.
    const auto three = lists([](const JSONValue& params) {
        const QString cursor = params.stringMember(u"cursor").value_or(QString());
        if (cursor.isEmpty())
            return page(ids(0, 20), JSONValue("c1"));
        if (cursor == QLatin1String("c1"))
            return page(ids(20, 20), JSONValue("c2"));
        return page(ids(40, 5), JSONValue());
    });
    ASSERT_EQ(three.size(), 3);
    // The first request leaves the cursor out altogether; it does not send a null one.
    EXPECT_EQ(three[0].params, JSONValue(JSONValue::Object {}));
    EXPECT_EQ(three[1].params, JSONValue(JSONValue::Object {{"cursor", "c1"}}));
    EXPECT_EQ(three[2].params, JSONValue(JSONValue::Object {{"cursor", "c2"}}));
    EXPECT_EQ(server.requests(QStringLiteral("thread/read")).size(), 45);
    EXPECT_EQ(daemon->sessions().size(), 45u);
    EXPECT_TRUE(daemon->isConnected());
    EXPECT_FALSE(daemon->isConnecting());

    // A cursor that never ends: twenty pages; a thread listed twice is read once.
    server.requests().clear();
    daemon->disconnect();
    const auto endless = lists([](const JSONValue&) { return page({QStringLiteral("same")}, JSONValue(7)); });
    EXPECT_EQ(endless.size(), 20);
    // The cursor goes back just as it came: the number 7 stays a number.
    EXPECT_EQ(endless[1].params, JSONValue(JSONValue::Object {{"cursor", 7}}));
    EXPECT_EQ(server.requests(QStringLiteral("thread/read")).size(), 1);

    // A failed page ends the listing; the connection stays.
    server.requests().clear();
    daemon->disconnect();
    // A null result has neither data nor a cursor, and counts as a failed page.
    const auto failed = lists([](const JSONValue&) { return JSONValue(); });
    EXPECT_EQ(failed.size(), 1);
    EXPECT_TRUE(daemon->isConnected());
}

// A server that never answers "thread/read": each read ends only at the
// request time-out. A few are read at once, and the listing starts none once
// its time is up, so the tick loop goes on within that time and one time-out.
TEST_F(CodexDaemonConnectionTest, AMuteServerHoldsTheListingOnlyForItsTime)
{
    make();
    const Task<void> connecting = daemon->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests(QStringLiteral("thread/loaded/list")).isEmpty(); }, 5000));
    // Far more threads than can be read in the time allowed, so it is the clock that ends the
    // listing and not the end of the list.
    server.answer(QStringLiteral("thread/loaded/list"), page(ids(0, 2000), JSONValue()));
    const auto waitingReads = [&] {
        int open = 0;
        for (const auto& request : server.requests(QStringLiteral("thread/read")))
            open += request.answered() ? 0 : 1;
        return open;
    };
    int rounds = 0;
    while (!connecting.isDone() && rounds < 50) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return waitingReads() > 0 || connecting.isDone(); }, 5000)) << rounds;
        if (connecting.isDone())
            break;
        // Lets the whole group of reads go out; the wait above ends as soon as the first of them
        // is open.
        settle();
        EXPECT_EQ(waitingReads(), CodexDaemon::readsAtOnce) << rounds;
        // The time-out of each read in flight.
        server.clock = server.clock.addSecs(10);
        // The clock has moved before the answers, so the ten seconds are already gone when the
        // daemon hears of the time-outs. The loop ends when no open read is left to answer.
        while (server.answer(QStringLiteral("thread/read"), CodexRPC::Failure::timedOut())) { }
        ++rounds;
        settle();
    }
    ASSERT_TRUE(connecting.isDone());
    // 30 seconds of listing: three rounds of time-outs.
    EXPECT_EQ(rounds, 3);
    EXPECT_EQ(server.requests(QStringLiteral("thread/read")).size(), 3 * CodexDaemon::readsAtOnce);
    EXPECT_TRUE(daemon->isConnected());
    EXPECT_FALSE(daemon->isConnecting());
    // A read that timed out leaves no session behind, not even one in an unknown state.
    EXPECT_TRUE(daemon->sessions().empty());
    EXPECT_TRUE(lines().contains(
        QStringLiteral("The Codex app server's threads were not all read in time; the rest are read when they change")));
}

TEST_F(CodexDaemonConnectionTest, AStatusChangeDuringTheListingWins)
{
    make();
    const Task<void> connecting = daemon->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests(QStringLiteral("thread/loaded/list")).isEmpty(); }, 5000));
    server.answer(QStringLiteral("thread/loaded/list"), page({QStringLiteral("t")}, JSONValue()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests(QStringLiteral("thread/read")).isEmpty(); }, 5000));
    // The thread starts working while the listing reads it: the notification
    // waits for the same read.
    server.notify(QStringLiteral("thread/status/changed"),
        JSONValue::Object {{"threadId", "t"}, {"status", codexStatus(QStringLiteral("active"))}});
    settle();
    // The notification shares the read already in flight; a second one here would mean that the
    // two paths don't know of each other.
    EXPECT_EQ(server.requests(QStringLiteral("thread/read")).size(), 1);
    // The answer says idle, which is older than the notification. If it were applied last, the
    // thread would wrongly end up at rest.
    server.answer(QStringLiteral("thread/read"),
        JSONValue(JSONValue::Object {
            {"thread", codexThread(QStringLiteral("t"), QStringLiteral("/work/a"), codexStatus(QStringLiteral("idle")))}}));
    // First heard of at work: its last turn is read once, for the monitor.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests(QStringLiteral("thread/read")).size() == 2; }, 5000));
    // With no turns there is no turn under way to tell of, so the start is the only change
    // expected.
    server.answer(QStringLiteral("thread/read"),
        JSONValue(JSONValue::Object {{"thread", JSONValue::Object {{"turns", JSONValue::Array {}}}}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return connecting.isDone() && !changes.isEmpty(); }, 5000));
    settle();
    EXPECT_EQ(changes, (QList<std::pair<qint32, Change>> {{11, Change::start}}));
    EXPECT_EQ(daemon->sessions().at(QStringLiteral("t")).state, CodexDaemon::State::active);
}

TEST_F(CodexDaemonConnectionTest, TwoConnectsWhileTheFirstWaitsMakeOneAttempt)
{
    server.holdConnecting = true;
    make();
    const Task<void> first = daemon->connect();
    const Task<void> second = daemon->connect();
    // The second call finds an attempt under way and returns at once; it does not wait for the
    // first one's outcome.
    EXPECT_TRUE(second.isDone());
    EXPECT_EQ(server.attempts(), 1);
    EXPECT_TRUE(daemon->isConnecting());
    server.finishConnecting();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests().isEmpty(); }, 5000));
    EXPECT_TRUE(daemon->isConnected());

    // A connection that arrives after a disconnect is closed unused.
    daemon->disconnect();
    // The first connect was cut off with its list request open. The answer lets that task end
    // before the third begins.
    server.answer(QStringLiteral("thread/loaded/list"), page({}, JSONValue()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isDone(); }, 5000));
    // Connecting is still held, so the disconnect comes while this attempt has no connection yet.
    const Task<void> third = daemon->connect();
    daemon->disconnect();
    server.finishConnecting();
    ASSERT_TRUE(QTest::qWaitFor([&] { return third.isDone(); }, 5000));
    EXPECT_FALSE(daemon->isConnected());
    // One close is the first connection's, by the disconnect; the other is that of the connection
    // that arrived too late.
    EXPECT_EQ(server.closes(), 2);
}

TEST_F(CodexDaemonConnectionTest, AResolutionReachesItsAnswerWhileTheConsumerIsBusy)
{
    make();
    const Task<void> connecting = daemon->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon->isConnected(); }, 5000));
    server.answer(QStringLiteral("thread/loaded/list"), page({}, JSONValue()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return connecting.isDone(); }, 5000));

    // Both waits are on one thread and differ only in the request id, so a resolution matched by
    // thread alone would end both.
    const Task<bool> waiting = daemon->settled(CodexDaemon::key(QStringLiteral("t"), JSONValue(5)));
    const Task<bool> other = daemon->settled(CodexDaemon::key(QStringLiteral("t"), JSONValue(6)));
    // The consumer waits on a read that is never answered.
    server.notify(QStringLiteral("thread/status/changed"),
        JSONValue::Object {{"threadId", "unknown"}, {"status", codexStatus(QStringLiteral("active"))}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests(QStringLiteral("thread/read")).isEmpty(); }, 5000));
    // A resolution without a request id names no request: it ends neither wait and doesn't keep
    // the next one from being handled.
    server.notify(QStringLiteral("serverRequest/resolved"), JSONValue::Object {{"threadId", "t"}});
    server.notify(QStringLiteral("serverRequest/resolved"), JSONValue::Object {{"threadId", "t"}, {"requestId", 5}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.isDone(); }, 5000));
    // No answer went out from here: the resolution is the terminal's.
    EXPECT_FALSE(waiting.result());
    EXPECT_FALSE(other.isDone());
    // The read is still open, so the resolution can't have waited its turn behind the status
    // change.
    EXPECT_FALSE(server.requests(QStringLiteral("thread/read")).first().answered());

    // The connection going ends the other wait with false.
    daemon->disconnect();
    // Checked without waiting: disconnect() itself must end the waits that are left.
    ASSERT_TRUE(other.isDone());
    EXPECT_FALSE(other.result());
}

TEST_F(CodexDaemonConnectionTest, TrafficOfAnOldConnectionIsDroppedAfterADisconnect)
{
    make();
    const Task<void> connecting = daemon->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon->isConnected(); }, 5000));
    server.answer(QStringLiteral("thread/loaded/list"), page({}, JSONValue()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return connecting.isDone(); }, 5000));
    // Copies of the first connection's callbacks, kept so that they can be called once that
    // connection is gone.
    const CodexDaemon::InboundCallback old = server.inbound();
    const CodexDaemon::CloseCallback oldClose = server.closer();

    // Queued by the old reader, taken after the disconnect.
    old({CodexInbound::Kind::notification, {}, QStringLiteral("thread/started"),
        JSONValue::Object {{"thread", codexThread(QStringLiteral("t"), QStringLiteral("/work/a"), codexStatus("idle"))}}});
    // No settle() before this: the notification must still be in the queue when the connection
    // goes.
    daemon->disconnect();
    // Read after the disconnect, which raises it too, so that a change from here on could only be
    // the old close callback's doing.
    const quint64 generation = daemon->generation();
    oldClose();
    settle();
    EXPECT_TRUE(daemon->sessions().empty());
    EXPECT_EQ(daemon->generation(), generation);

    // The current connection's end disconnects.
    const Task<void> again = daemon->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon->isConnected(); }, 5000));
    server.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !daemon->isConnected(); }, 5000));
    // The generation has risen at least twice since the disconnect, over the making of the new
    // connection and its end.
    EXPECT_GT(daemon->generation(), generation + 1);
}

TEST_F(CodexDaemonConnectionTest, ADaemonDestroyedWhileItWaitsLeavesNothingBehind)
{
    make();
    const Task<void> connecting = daemon->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon->isConnected(); }, 5000));
    daemon.reset();
    // The task was suspended on the list request, so it is abandoned rather than done: its code
    // doesn't run on.
    EXPECT_TRUE(connecting.isAbandoned());
    EXPECT_EQ(server.closes(), 1);
    // A late answer to a wait that is gone. It names a thread, so a listing that resumed after all
    // would show itself by a read.
    server.answer(QStringLiteral("thread/loaded/list"), page({QStringLiteral("t")}, JSONValue()));
    settle();
    EXPECT_TRUE(server.requests(QStringLiteral("thread/read")).isEmpty());
}

} // namespace
} // namespace pomarel
