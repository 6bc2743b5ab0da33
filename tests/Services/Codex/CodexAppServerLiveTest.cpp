/*
 * Connects CodexAppServer to a real app server process that uses a local model server, and follows
 * the connection from its start to its end. A separate driver first creates a thread, so the
 * client has something to find that it didn't start itself. The client then lists the loaded
 * threads, reads that one, asks for one that doesn't exist, and finally sees the server stop. The
 * model, server, driver and client have to start in that order.
 */
#include "Services/Codex/CodexAppServer.h"

#include "Services/Codex/CodexDaemon.h"
#include "Support/CodexOffline.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

using namespace std::chrono_literals;

// Runs the event loop while it waits. After a timeout the failure is noted, but result() still
// blocks until the future finishes.
template <typename T> T awaitResult(const QFuture<T>& future)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 30'000));
    return future.result();
}

// The client against the real Codex app server, offline: a thread that
// another client started is listed and read, and the server's end is seen.
TEST(CodexAppServerLiveTest, TheRealServerListsAndReadsAThreadOfTheTerminalUI)
{
    const test::NpmTool::ForTest installed = test::CodexOffline::installForTest();
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/cx-XXXXXX"));
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("work")));
    // canonicalPath resolves symbolic links and gives an empty string for a missing folder, so the
    // folder is created first. The session's cwd is compared with this exact path below.
    const QString work = QDir(home.filePath(QStringLiteral("work"))).canonicalPath();
    test::CodexModelServer model;
    ASSERT_TRUE(model.port());
    test::CodexAppServerProcess server(installed.program, home.path(), model.baseURL());
    ASSERT_TRUE(server.waitUntilListening(20s));
    test::CodexDriver driver(server.socket(), work, QStringLiteral("hello"), {.hold = true});
    const QString thread = driver.threadId(30s);
    ASSERT_FALSE(thread.isEmpty()) << driver.errors().toStdString();

    // Atomic, so the close callback may run on any thread.
    std::atomic<int> closes = 0;
    const CodexAppServer::Connected connected = awaitResult(CodexAppServer::connect(
        server.socket(), QStringLiteral("1.2.3"), [](CodexInbound) {}, [&] { ++closes; }));
    ASSERT_TRUE(connected.server) << connected.failure.index();
    const std::shared_ptr<CodexAppServer> client = connected.server;

    const CodexRPC::Response listed
        = awaitResult(client->request(QStringLiteral("thread/loaded/list"), JSONValue::Object {}));
    ASSERT_TRUE(std::holds_alternative<JSONValue>(listed));
    const std::optional<JSONValue> data = std::get<JSONValue>(listed)[u"data"];
    ASSERT_TRUE(data && data->isArray());
    // The list holds bare ids, so the thread is searched for as a JSON string.
    EXPECT_NE(std::find(data->arrayValue()->begin(), data->arrayValue()->end(), JSONValue(thread)),
        data->arrayValue()->end());

    const CodexRPC::Response read = awaitResult(
        client->request(QStringLiteral("thread/read"), JSONValue::Object {{QStringLiteral("threadId"), thread}}));
    ASSERT_TRUE(std::holds_alternative<JSONValue>(read));
    const std::optional<JSONValue> object = std::get<JSONValue>(read)[u"thread"];
    ASSERT_TRUE(object);
    const CodexDaemon::Session session = CodexDaemon::session(*object);
    EXPECT_EQ(session.cwd, work);
    EXPECT_TRUE(session.interactive); // its client called itself codex-tui
    EXPECT_FALSE(session.parent);
    // A turn may or may not be running at this moment, so both states pass.
    EXPECT_TRUE(session.state == CodexDaemon::State::idle || session.state == CodexDaemon::State::active);

    // A well-formed id that names no thread. The server's refusal has to arrive as a failure of
    // its own kind, distinct from a closed connection.
    const CodexRPC::Response unknown = awaitResult(client->request(QStringLiteral("thread/read"),
        JSONValue::Object {{QStringLiteral("threadId"), QStringLiteral("00000000-0000-7000-8000-000000000000")}}));
    ASSERT_TRUE(std::holds_alternative<CodexRPC::Failure>(unknown));
    EXPECT_EQ(std::get<CodexRPC::Failure>(unknown).kind, CodexRPC::Failure::Kind::refused);

    server.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closes == 1; }, 10'000));
    // Leaves time for a second close callback, which the next check would catch.
    QTest::qWait(100);
    EXPECT_EQ(closes, 1);
    // A request made after the end must still complete, with the closed failure, rather than stay
    // pending.
    const CodexRPC::Response after = awaitResult(client->request(QStringLiteral("thread/read"), JSONValue::Object {}));
    EXPECT_EQ(after, CodexRPC::Response(CodexRPC::Failure::closed()));
}

} // namespace
} // namespace pomarel
