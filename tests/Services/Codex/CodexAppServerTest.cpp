/*
 * Plays a whole client session against a peer that answers frame by frame, over a socket in a
 * temporary folder. connected() carries both sides through the "initialize" exchange; after that
 * ask() sends a request and reads it back at the peer, the test writes an answer, and await()
 * collects the result. Inbound messages and closes come in through callbacks that record them
 * under a shared lock. Time-outs run only when a test fires them, so no test has to sit through a
 * real one. The last test stands apart: it checks in a child process that the shared reactor's
 * thread ends with the application.
 */
#include "Services/Codex/CodexAppServer.h"

#include "Support/TestPaths.h"
#include "Support/WebSocketPeer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

using namespace std::chrono_literals;
using test::WebSocketPeer;
using Failure = CodexRPC::Failure;

// The time-outs the client arms, fired when the test says.
class Timers {
public:
    // The returned function holds this object's address, so the Timers must outlive whatever arms
    // time-outs through it. Arming only stores the callback; nothing runs until fireAll().
    CodexAppServer::After after()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            std::lock_guard lock(m_lock);
            m_delays.append(delay);
            m_armed.push_back(std::move(fire));
        };
    }
    void fireAll()
    {
        // The callbacks are moved out under the lock and run after it is released: one that arms a
        // new time-out would otherwise lock m_lock twice and hang. A time-out armed meanwhile
        // waits for the next fireAll().
        std::vector<std::function<void()>> armed;
        {
            std::lock_guard lock(m_lock);
            armed.swap(m_armed);
        }
        for (auto& fire : armed)
            fire();
    }
    QList<std::chrono::milliseconds> delays()
    {
        std::lock_guard lock(m_lock);
        // The delays are a history and aren't cleared by fireAll(), so a test can still count what
        // was armed after firing it.
        return m_delays;
    }

private:
    std::mutex m_lock;
    std::vector<std::function<void()>> m_armed;
    QList<std::chrono::milliseconds> m_delays;
};

class CodexAppServerTest : public ::testing::Test {
protected:
    // The order of these members matters: path is built from dir and peer from path, and members
    // are initialised in the order they are declared.
    QTemporaryDir dir {QDir::tempPath() + QStringLiteral("/ca-XXXXXX")};
    QString path = dir.filePath(QStringLiteral("s"));
    WebSocketPeer peer {path};
    Timers timers;
    std::shared_ptr<EpollReactor> reactor = std::make_shared<EpollReactor>("codex-test");

    // Guards the three lists below. The callbacks write to them while the test body reads, so
    // tests go through closeCount() and received(), or take the lock themselves.
    std::mutex lock;
    QList<CodexInbound> inbound;
    QList<int> closes; // how many requests had finished when each close came
    std::vector<QFuture<CodexRPC::Response>> watched;

    ~CodexAppServerTest() override
    {
        // The callbacks given to the client hold the fixture's address. Hanging up and waiting for
        // the close callback here, while the members still exist, keeps a late one from writing
        // into a destroyed list. With no connection opened there is no close to wait for, and the
        // wait ends at once.
        peer.hangUp();
        (void)QTest::qWaitFor([&] { return closeCount() > 0 || !opened; }, 5000);
    }

    // Set once the peer has accepted the upgrade. It tells the destructor that a close callback is
    // due.
    bool opened = false;

    int closeCount()
    {
        std::lock_guard guard(lock);
        return int(closes.size());
    }
    QList<CodexInbound> received()
    {
        std::lock_guard guard(lock);
        return inbound;
    }

    // Only begins the connection: the future finishes once the test has played the peer's part.
    // The path is read at the call, so a test can point it elsewhere beforehand.
    QFuture<CodexAppServer::Connected> startConnecting()
    {
        return CodexAppServer::connect(
            path, QStringLiteral("9.9.1"),
            [this](CodexInbound message) {
                std::lock_guard guard(lock);
                inbound.append(std::move(message));
            },
            [this] {
                // Records how many of the watched requests were already finished at this moment.
                // With two requests waiting, a client that fails them first gives 2 here, and one
                // that reported the close first would give a smaller number.
                std::lock_guard guard(lock);
                int finished = 0;
                for (const auto& future : watched)
                    finished += future.isFinished() ? 1 : 0;
                closes.append(finished);
            },
            {reactor, timers.after(), {}});
    }

    // A connection through "initialize" and "initialized".
    std::shared_ptr<CodexAppServer> connected()
    {
        // The client has to be started first, because the peer's steps below each answer something
        // it sends. The server returned is null if the connection failed, which is why each caller
        // asserts it before use.
        QFuture<CodexAppServer::Connected> future = startConnecting();
        opened = peer.acceptAndUpgrade();
        EXPECT_TRUE(opened);
        const auto initialize = peer.readFrame();
        EXPECT_TRUE(initialize);
        EXPECT_TRUE(peer.writeFrame(1, R"({"id":1,"result":{"userAgent":"test"}})"));
        const auto initialized = peer.readFrame();
        EXPECT_TRUE(initialized && initialized->payload == R"({"method":"initialized"})");
        EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 10'000));
        return future.result().server;
    }

    // A request from the client and its id as the peer read it.
    std::pair<QFuture<CodexRPC::Response>, qint64> ask(CodexAppServer& server, const QString& method)
    {
        // The future is put on the watched list before the frame is read, so a close that comes at
        // any later point counts it.
        QFuture<CodexRPC::Response> future = server.request(method, JSONValue::Object {});
        {
            std::lock_guard guard(lock);
            watched.push_back(future);
        }
        const auto frame = peer.readFrame();
        EXPECT_TRUE(frame);
        // A frame that is missing, isn't JSON or has no integer id gives -1, which no request has,
        // so the test goes on to a plain mismatch instead of reading an empty optional.
        const std::optional<JSONValue> message = frame ? JSONValue::parse(frame->payload) : std::nullopt;
        EXPECT_TRUE(message);
        return {future, message ? (*message)[u"id"].value_or(JSONValue()).intValue().value_or(-1) : -1};
    }

    static CodexRPC::Response await(const QFuture<CodexRPC::Response>& future)
    {
        // result() on an unfinished future blocks, so a request that never ends is reported as a
        // failure here and replaced by a refusal with the text "none".
        EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 10'000));
        return future.isFinished() ? future.result() : CodexRPC::Response(Failure::refused(QStringLiteral("none")));
    }
};

TEST_F(CodexAppServerTest, InitializeIsRequestOneAsWrittenInTheGoldenFile)
{
    QFile golden(test::sourceDir() + QStringLiteral("/tests/Services/Codex/initialize-request.json"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    QFuture<CodexAppServer::Connected> future = startConnecting();
    opened = peer.acceptAndUpgrade();
    ASSERT_TRUE(opened);
    const auto initialize = peer.readFrame();
    ASSERT_TRUE(initialize);
    // Compared byte for byte, so the order of the keys and the spacing count as well. Only white
    // space around the file's text, such as its last newline, is ignored.
    EXPECT_EQ(initialize->payload, golden.readAll().trimmed());
    // An empty result is enough to finish the connection; the client doesn't insist on any field
    // in it.
    ASSERT_TRUE(peer.writeFrame(1, R"({"id":1,"result":{}})"));
    const auto initialized = peer.readFrame();
    ASSERT_TRUE(initialized);
    EXPECT_EQ(initialized->payload, R"({"method":"initialized"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 10'000));
    const std::shared_ptr<CodexAppServer> server = future.result().server;
    ASSERT_TRUE(server);

    const auto [second, secondId] = ask(*server, QStringLiteral("thread/loaded/list"));
    const auto [third, thirdId] = ask(*server, QStringLiteral("thread/loaded/list"));
    EXPECT_EQ(secondId, 2);
    EXPECT_EQ(thirdId, 3);
    // One entry each for "initialize" and the two requests. The "initialized" notification expects
    // no answer and so arms no time-out, or there would be four.
    EXPECT_EQ(timers.delays(), (QList<std::chrono::milliseconds> {10s, 10s, 10s}));
    server->close();
}

TEST_F(CodexAppServerTest, ResponsesResolveTheirRequestsByIntegerId)
{
    const auto server = connected();
    ASSERT_TRUE(server);
    // A null result is a success that holds null, while a missing one is a refusal. The server's
    // own message is passed on when the error is an object that has one, and any other error reads
    // as "error". In the last row an empty method doesn't turn the answer into an inbound message.
    const struct {
        const char* response; // %1 is the request's id
        CodexRPC::Response expected;
    } cases[] = {
        {R"({"id":%1,"result":null})", JSONValue()},
        {R"({"id":%1,"result":{"data":[]}})", JSONValue(JSONValue::Object {{"data", JSONValue::Array {}}})},
        {R"({"id":%1})", Failure::refused(QStringLiteral("error"))},
        {R"({"id":%1,"error":{"code":-32600,"message":"invalid thread id"}})",
            Failure::refused(QStringLiteral("invalid thread id"))},
        {R"({"id":%1,"error":{"code":1}})", Failure::refused(QStringLiteral("error"))},
        {R"({"id":%1,"error":"text"})", Failure::refused(QStringLiteral("error"))},
        {R"({"id":%1,"method":"","result":7})", JSONValue(7)},
    };
    for (const auto& c : cases) {
        // Each round sends a new request, so the ids run from 2 to 8 for the seven rows, 1 having
        // gone to "initialize". The id is then put into the row's text.
        const auto [future, id] = ask(*server, QStringLiteral("m"));
        ASSERT_TRUE(peer.writeFrame(1, QString::fromLatin1(c.response).arg(id).toUtf8()));
        EXPECT_EQ(await(future), c.expected) << c.response;
    }
    server->close();
}

TEST_F(CodexAppServerTest, AnAnswerUnderAStringIdIsDroppedAndTheRequestTimesOut)
{
    const auto server = connected();
    ASSERT_TRUE(server);
    // This request is answered first so that its time-out is still among the armed ones when they
    // all fire below.
    const auto [answered, answeredId] = ask(*server, QStringLiteral("answered"));
    ASSERT_TRUE(peer.writeFrame(1, QStringLiteral(R"({"id":%1,"result":1})").arg(answeredId).toUtf8()));
    EXPECT_EQ(await(answered), CodexRPC::Response(JSONValue(1)));

    const auto [future, id] = ask(*server, QStringLiteral("m"));
    // The digits are the right ones, but as a string: "3" doesn't match request 3. Neither do the
    // fraction and the null that follow, and the last two frames aren't JSON objects at all. The
    // connection has to survive all five.
    ASSERT_TRUE(peer.writeFrame(1, QStringLiteral(R"({"id":"%1","result":1})").arg(id).toUtf8()));
    ASSERT_TRUE(peer.writeFrame(1, R"({"id":1.5,"result":1})"));
    ASSERT_TRUE(peer.writeFrame(1, R"({"id":null,"result":1})"));
    ASSERT_TRUE(peer.writeFrame(1, "not json"));
    ASSERT_TRUE(peer.writeFrame(1, "[1,2]"));
    // Nothing signals that a frame was dropped, so the test gives all five time to arrive before
    // it checks that the request is still open.
    QTest::qWait(100);
    EXPECT_FALSE(future.isFinished());
    // The time-outs fire, the answered request's too: only the open one fails.
    timers.fireAll();
    EXPECT_EQ(await(future), CodexRPC::Response(Failure::timedOut()));
    // The time-out that fired after the answer must not replace the result already delivered.
    EXPECT_EQ(answered.result(), CodexRPC::Response(JSONValue(1)));
    // Its answer, late, is dropped.
    ASSERT_TRUE(peer.writeFrame(1, QStringLiteral(R"({"id":%1,"result":2})").arg(id).toUtf8()));
    server->close();
}

TEST_F(CodexAppServerTest, NotificationsAndServerRequestsReachTheCallbackInOrder)
{
    const auto server = connected();
    ASSERT_TRUE(server);
    ASSERT_TRUE(peer.writeFrame(1, R"({"method":"thread/started"})"));
    ASSERT_TRUE(peer.writeFrame(1, R"({"method":"thread/closed","id":null,"params":{"threadId":"t"}})"));
    ASSERT_TRUE(peer.writeFrame(1, R"({"method":"item/tool/requestUserInput","id":"s1","params":{"threadId":"t"}})"));
    ASSERT_TRUE(peer.writeFrame(1, R"({"method":"item/commandExecution/requestApproval","id":0})"));
    // All four are awaited before any is compared, since the test is about their order as well as
    // their contents.
    ASSERT_TRUE(QTest::qWaitFor([&] { return received().size() == 4; }, 10'000));
    const QList<CodexInbound> messages = received();
    // What a message without params is delivered with, so a receiver can look up fields without
    // first asking whether there were any.
    const JSONValue empty = JSONValue::Object {};
    EXPECT_EQ(messages[0], (CodexInbound {CodexInbound::Kind::notification, {}, QStringLiteral("thread/started"), empty}));
    // An id of null counts as no id, so this is a notification. The last message has the id 0,
    // which is a real one and makes it a request.
    EXPECT_EQ(messages[1], (CodexInbound {CodexInbound::Kind::notification, {}, QStringLiteral("thread/closed"),
                               JSONValue::Object {{"threadId", "t"}}}));
    EXPECT_EQ(messages[2], (CodexInbound {CodexInbound::Kind::request, JSONValue("s1"),
                               QStringLiteral("item/tool/requestUserInput"), JSONValue::Object {{"threadId", "t"}}}));
    EXPECT_EQ(messages[3], (CodexInbound {CodexInbound::Kind::request, JSONValue(0),
                               QStringLiteral("item/commandExecution/requestApproval"), empty}));

    EXPECT_TRUE(server->respond(JSONValue("s1"), JSONValue::Object {{"answers", JSONValue::Object {}}}));
    const auto answer = peer.readFrame();
    ASSERT_TRUE(answer);
    // The id goes back as the string it came as, with the quotes; the server could not match it
    // otherwise.
    EXPECT_EQ(answer->payload, R"({"id":"s1","result":{"answers":{}}})");
    server->close();
}

TEST_F(CodexAppServerTest, TheEndFailsWaitingRequestsBeforeTheCloseCallbackAndEveryLaterOne)
{
    const auto server = connected();
    ASSERT_TRUE(server);
    const auto [first, firstId] = ask(*server, QStringLiteral("a"));
    const auto [second, secondId] = ask(*server, QStringLiteral("b"));
    peer.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closeCount() == 1; }, 10'000));
    {
        // Held for this block only: closeCount() below takes the same lock, and a std::mutex can't
        // be locked twice by one thread.
        std::lock_guard guard(lock);
        EXPECT_EQ(closes, QList<int> {2});
    }
    EXPECT_EQ(first.result(), CodexRPC::Response(Failure::closed()));
    EXPECT_EQ(second.result(), CodexRPC::Response(Failure::closed()));
    // Called directly and not through ask(), which would wait for a frame from a peer that has
    // hung up. The future has to be finished on return, with no round of the event loop in
    // between.
    const QFuture<CodexRPC::Response> late = server->request(QStringLiteral("c"), JSONValue::Object {});
    ASSERT_TRUE(late.isFinished());
    EXPECT_EQ(late.result(), CodexRPC::Response(Failure::closed()));
    EXPECT_FALSE(server->respond(JSONValue(1), JSONValue()));
    // Leaves time for a second close callback, which would raise the count to 2.
    QTest::qWait(50);
    EXPECT_EQ(closeCount(), 1);
}

TEST_F(CodexAppServerTest, AnUnansweredInitializeTimesOutAndStillClosesOnce)
{
    QFuture<CodexAppServer::Connected> future = startConnecting();
    opened = peer.acceptAndUpgrade();
    ASSERT_TRUE(opened);
    ASSERT_TRUE(peer.readFrame());
    // Firing before the time-out is armed would run an empty list, and the connection would then
    // wait for an answer that never comes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !timers.delays().isEmpty(); }, 10'000));
    timers.fireAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 10'000));
    EXPECT_FALSE(future.result().server);
    EXPECT_EQ(future.result().failure, CodexAppServer::ConnectFailure(Failure::timedOut()));
    // After the time-out the client ends the connection itself; the peer hasn't hung up. The
    // upgrade had succeeded, so a close callback follows even though no server was ever handed
    // out.
    EXPECT_TRUE(peer.waitForEnd());
    ASSERT_TRUE(QTest::qWaitFor([&] { return closeCount() == 1; }, 10'000));
    QTest::qWait(50);
    EXPECT_EQ(closeCount(), 1);
}

TEST_F(CodexAppServerTest, NoSocketMeansNoCallbackEver)
{
    // The peer goes on listening at the old path, which nobody connects to. As opened stays false,
    // the destructor won't wait for a close.
    path = dir.filePath(QStringLiteral("missing"));
    QFuture<CodexAppServer::Connected> future = startConnecting();
    ASSERT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 10'000));
    EXPECT_EQ(future.result().failure, CodexAppServer::ConnectFailure(CodexSocket::Failure::unavailable));
    QTest::qWait(50);
    EXPECT_EQ(closeCount(), 0);
}

// The shared reactor's thread ends with the application, before the
// clean-ups at exit: libraries it used free their per-thread state there, and
// a thread still running then would leak it.
TEST(CodexAppServerSharedReactor, ItsThreadEndsWithTheApplication)
{
    // Reads the names the Linux kernel keeps for this process's threads. Each comm file ends in a
    // newline, hence the trimming. A thread that ends between the listing and the open is passed
    // over, as its file can't be opened any more.
    const auto threadNamed = [](const QString& name) {
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
            if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == name)
                return true;
        }
        return false;
    };
    // The application is destroyed in a copy of this program of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child has to exit with 0 and also print the three expected values, so a failure shows
    // which of them was wrong. std::_Exit skips the clean-ups at exit, so the thread must have
    // ended through the application's destruction alone.
    EXPECT_EXIT(
        {
            const bool started = CodexAppServer::sharedReactor()->running();
            const bool whileRunning = threadNamed(QStringLiteral("pomarel-codex"));
            delete QCoreApplication::instance();
            // A joined thread's task stays listed until the kernel reaps it,
            // a moment after the join returns; one still running never goes.
            const bool afterwards
                = !QTest::qWaitFor([&] { return !threadNamed(QStringLiteral("pomarel-codex")); }, 10'000);
            std::fprintf(stderr, "started %d, while running %d, afterwards %d\n", started, whileRunning, afterwards);
            std::_Exit(started && whileRunning && !afterwards ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "started 1, while running 1, afterwards 0");
}

} // namespace
} // namespace pomarel
