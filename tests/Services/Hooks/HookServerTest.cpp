#include "Services/Hooks/HookServer.h"

#include "Platform/ProcFs.h"
#include "Platform/Sanitizers.h"
#include "Platform/XdgPaths.h"
#include "Services/Hooks/HookSocket.h"
#include "Support/HookServerClient.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>

using namespace pomarel;
using namespace pomarel::test;
using namespace std::chrono_literals;

namespace {

const QByteArray permissionRequest
    = R"({"hook_event_name":"PermissionRequest","session_id":"s1","tool_name":"Bash","tool_input":{"command":"ls"},)"
      R"("transcript_path":"/tmp/t.jsonl","cwd":"/tmp"})";
const QByteArray qwenStop = R"({"pomarel":"qwen","event":"Stop","payload":{}})";
const QByteArray opencodePermission
    = R"({"pomarel":"opencode","event":"permission","payload":{"id":"p1","permission":"bash"}})";

mode_t modeOf(const QString& path)
{
    struct stat st { };
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// What the handlers received, in order, on the main thread.
struct Received {
    std::vector<std::shared_ptr<HookReplying>> connections;
    std::vector<HookRequest> requests;
    std::vector<AgentHookEvent> events;
    std::vector<AntigravityHookEvent> antigravity;
};

// The lines of one type that the hooks log writes while this lives.
class HooksLog {
public:
    explicit HooksLog(QtMsgType type)
    {
        std::lock_guard lock(s_lock);
        s_type = type;
        s_lines.clear();
        m_previous = qInstallMessageHandler(&HooksLog::caught);
    }
    ~HooksLog() { qInstallMessageHandler(m_previous); }
    HooksLog(const HooksLog&) = delete;
    HooksLog& operator=(const HooksLog&) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(s_lock);
        return s_lines;
    }

private:
    static void caught(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        std::lock_guard lock(s_lock);
        if (type == s_type && QByteArray(context.category) == "pomarel.hooks")
            s_lines << message;
    }
    static inline std::mutex s_lock;
    static inline QtMsgType s_type = QtDebugMsg;
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

class HookServerTest : public ::testing::Test {
protected:
    HookConnection::Handlers handlers()
    {
        HookConnection::Handlers result;
        result.request = [this](HookRequest request, std::shared_ptr<HookReplying> connection) {
            m_received.requests.push_back(std::move(request));
            m_received.connections.push_back(std::move(connection));
        };
        result.antigravity = [this](AntigravityHookEvent event, std::shared_ptr<HookReplying> connection) {
            m_received.antigravity.push_back(std::move(event));
            m_received.connections.push_back(std::move(connection));
        };
        result.agent = [this](AgentHookEvent event, std::shared_ptr<HookReplying> connection) {
            m_received.events.push_back(std::move(event));
            m_received.connections.push_back(std::move(connection));
        };
        return result;
    }

    HookServer& startServer(HookServer::Environment environment = HookServer::Environment(), QString path = {})
    {
        m_server = std::make_unique<HookServer>(
            path.isEmpty() ? HookServer::defaultPath() : path, handlers(), &m_context, std::move(environment));
        const std::optional<HookServer::StartError> error = m_server->start();
        EXPECT_FALSE(error) << qPrintable(error ? error->reason : QString());
        return *m_server;
    }

    // Waits for the next connection a handler received.
    std::shared_ptr<HookReplying> nextConnection(std::size_t count = 1)
    {
        eventually([&] { return m_received.connections.size() >= count; });
        return m_received.connections.size() >= count ? m_received.connections[count - 1] : nullptr;
    }

    static bool result(QFuture<bool> future)
    {
        future.waitForFinished();
        return future.result();
    }

    TempHome m_home;
    QObject m_context;
    Received m_received;
    std::unique_ptr<HookServer> m_server;
};

TEST_F(HookServerTest, SocketIsPrivateInAPrivateFolderAndRemovedOnStop)
{
    const QString folder = QFileInfo(HookServer::defaultPath()).absolutePath();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0755), 0);
    HookServer& server = startServer();
    EXPECT_EQ(modeOf(folder) & 07777, 0700u);
    EXPECT_TRUE(S_ISSOCK(modeOf(server.path())));
    EXPECT_EQ(modeOf(server.path()) & 07777, 0600u);
    EXPECT_TRUE(HookServer::isServed(server.path()));

    server.stop();
    EXPECT_FALSE(QFileInfo::exists(server.path()));
    EXPECT_FALSE(server.isListening());
}

TEST_F(HookServerTest, SecondStartOnALiveSocketFailsAndLeavesItServing)
{
    HookServer& first = startServer();
    HookServer second(first.path(), handlers(), &m_context);
    const std::optional<HookServer::StartError> error = second.start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, HookServer::StartError::Kind::inUse);
    EXPECT_EQ(error->name(), "inUse");
    second.stop(); // must not touch the first server's file

    HookServerClient client(first.path());
    ASSERT_TRUE(client.send(qwenStop));
    ASSERT_TRUE(nextConnection());
    EXPECT_EQ(m_received.events.size(), 1u);
}

TEST_F(HookServerTest, StaleSocketIsReplacedButOtherFilesAreLeftAlone)
{
    const QString path = HookServer::defaultPath();
    ASSERT_TRUE(XdgPaths::ensurePrivateDir(QFileInfo(path).absolutePath()));
    {
        // A socket file whose listener is gone, as a crashed run leaves it.
        const QByteArray native = QFile::encodeName(path);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, native.constData(), native.size());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        ASSERT_TRUE(S_ISSOCK(modeOf(path)));
        ASSERT_FALSE(HookServer::isServed(path));
    }
    HookServer& server = startServer();
    EXPECT_TRUE(HookServer::isServed(path));
    server.stop();

    m_home.write(QStringLiteral(".local/share/Pomarel/hooks.sock"), "not a socket");
    HookServer other(path, handlers());
    const std::optional<HookServer::StartError> error = other.start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->name(), QStringLiteral("system(%1)").arg(EEXIST));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "not a socket");
}

TEST_F(HookServerTest, PathLimitAndFolderChecks)
{
    // sun_path holds maxPathBytes bytes and a terminating NUL.
    const QString base = m_home.file(QStringLiteral("x"));
    const auto pathOfLength = [&](qsizetype bytes) {
        const qsizetype fill = bytes - base.size() - QStringLiteral("/hooks.sock").size();
        return base + QString(fill, QLatin1Char('d')) + QStringLiteral("/hooks.sock");
    };
    const QString longest = pathOfLength(HookSocket::maxPathBytes);
    ASSERT_EQ(QFile::encodeName(longest).size(), HookSocket::maxPathBytes);
    HookServer fits(longest, handlers());
    EXPECT_FALSE(fits.start());
    EXPECT_TRUE(HookServer::isServed(longest));
    fits.stop();

    const QString tooLong = pathOfLength(HookSocket::maxPathBytes + 1);
    HookServer tooLongServer(tooLong, handlers());
    const std::optional<HookServer::StartError> error = tooLongServer.start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, HookServer::StartError::Kind::pathTooLong);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(tooLong).absolutePath())); // nothing created

    // A folder that is a link to elsewhere is not made private, nor used.
    const QString elsewhere = m_home.file(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, m_home.file(QStringLiteral("linked"))));
    HookServer linked(m_home.file(QStringLiteral("linked/hooks.sock")), handlers());
    const std::optional<HookServer::StartError> linkError = linked.start();
    ASSERT_TRUE(linkError);
    EXPECT_EQ(linkError->kind, HookServer::StartError::Kind::system);
    EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/hooks.sock")));
}

TEST_F(HookServerTest, RecognisesEachKindAndTellsWhoSentIt)
{
    startServer();
    HookServerClient claude(m_server->path());
    ASSERT_TRUE(claude.send(permissionRequest));
    ASSERT_TRUE(nextConnection(1));
    HookServerClient qwen(m_server->path());
    ASSERT_TRUE(qwen.send(qwenStop));
    ASSERT_TRUE(nextConnection(2));
    HookServerClient antigravity(m_server->path());
    ASSERT_TRUE(antigravity.send(
        R"({"pomarel":"antigravity","event":"Stop","payload":{"conversationId":"c1","invocationNum":3}})"));
    nextConnection(3);

    ASSERT_EQ(m_received.requests.size(), 1u);
    EXPECT_EQ(m_received.requests[0].toolName, "Bash");
    // The client is this process itself, which is never taken for a sender.
    EXPECT_EQ(m_received.requests[0].caller, std::nullopt);
    ASSERT_EQ(m_received.events.size(), 1u);
    EXPECT_EQ(m_received.events[0].source, AgentHookEvent::Source::qwen);
    EXPECT_EQ(m_received.antigravity.size(), 1u);
    EXPECT_EQ(m_server->openConnections(), 3);
}

TEST_F(HookServerTest, RequestsUpToTheSizeLimitAreReadAndLargerOnesClosed)
{
    startServer();
    const auto eventOfSize = [](qsizetype bytes) {
        const QByteArray head = R"({"pomarel":"qwen","event":"Stop","payload":{"pad":")";
        const QByteArray tail = R"("}})";
        return head + QByteArray(bytes - head.size() - tail.size(), 'x') + tail;
    };
    HookServerClient largest(m_server->path());
    ASSERT_TRUE(largest.send(eventOfSize(HookConnection::maxRequestBytes)));
    ASSERT_TRUE(nextConnection());

    HookServerClient tooLarge(m_server->path());
    ASSERT_TRUE(tooLarge.send(eventOfSize(HookConnection::maxRequestBytes + 1)));
    EXPECT_TRUE(tooLarge.readAll().endOfFile);
    EXPECT_EQ(m_received.connections.size(), 1u);
}

TEST_F(HookServerTest, CompleteObjectIsRecognisedWhileTheWriterStaysOpen)
{
    startServer();
    HookServerClient client(m_server->path());
    // One byte per write: the server must recognise the object as it closes,
    // without waiting for end-of-file.
    ASSERT_TRUE(client.send(permissionRequest, 1));
    const std::shared_ptr<HookReplying> connection = nextConnection();
    ASSERT_TRUE(connection);
    EXPECT_TRUE(result(connection->respond(QByteArray(R"({"ok":true})"))));
    const HookServerClient::Received reply = client.readAll();
    EXPECT_EQ(reply.bytes, R"({"ok":true})");
    EXPECT_TRUE(reply.endOfFile);
    EXPECT_TRUE(eventually([&] { return m_server->openConnections() == 0; }));
}

TEST_F(HookServerTest, UnusableRequestsAreClosedWithoutReachingAHandler)
{
    HookServer::Environment environment;
    environment.timing.requestDeadline = 300ms;
    startServer(environment);
    struct Case {
        const char* name;
        QByteArray bytes;
        bool endWriting;
    };
    const Case cases[] = {
        {"nothing sent", "", false},
        {"half an object", R"({"pomarel":"qwen",)", false},
        {"an array", "[1]", true},
        {"a string", R"("x")", true},
        {"a number", "12", true},
        {"an object of no known kind", R"({"a":1})", false},
        {"an object that closes but does not parse", R"({"a":tru})", false},
        {"a second value after the object", R"({"a":1} {)", false},
        {"half an object, then end-of-file", R"({"pomarel":)", true},
    };
    for (const Case& item : cases) {
        HookServerClient client(m_server->path());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(item.bytes));
        if (item.endWriting)
            client.endWriting();
        const HookServerClient::Received reply = client.readAll();
        EXPECT_TRUE(reply.endOfFile) << item.name;
        EXPECT_TRUE(reply.bytes.isEmpty()) << item.name;
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_received.connections.empty());
}

TEST_F(HookServerTest, SilentClientIsClosedAfterFiveSeconds)
{
    EXPECT_EQ(HookConnection::Timing {}.requestDeadline, 5s);
    startServer();
    HookServerClient client(m_server->path());
    const auto started = std::chrono::steady_clock::now();
    const HookServerClient::Received reply = client.readAll(30s);
    EXPECT_TRUE(reply.endOfFile);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 4900ms);
}

// Connections that never send a request (a stuck or hostile program, or
// many of them) must not shut out the hooks: a new connection is always
// taken, and the one that sent least for its time makes room for it. Those
// that sent their request, held or not, are never closed for it.
TEST_F(HookServerTest, IdleConnectionsMakeRoomForNewOnesAndHeldRequestsStay)
{
    std::optional<HooksLog> log(std::in_place, QtWarningMsg);
    auto now = std::make_shared<std::atomic<qint64>>(0);
    HookServer::Environment environment;
    environment.timing.requestDeadline = 60s;
    // The order of closing alone: the grace of new connections is the next test's.
    environment.newConnectionGrace = 0ms;
    environment.now = [now] { return HookServer::Clock::time_point(std::chrono::seconds(now->load())); };
    startServer(environment);

    // More held permission requests than there are places for idle ones.
    std::vector<std::unique_ptr<HookServerClient>> held;
    for (int i = 0; i < HookServer::maxWaitingConnections + 6; ++i) {
        held.push_back(std::make_unique<HookServerClient>(m_server->path()));
        ASSERT_TRUE(held.back()->send(permissionRequest));
    }
    ASSERT_TRUE(nextConnection(held.size()));

    // The idle ones: nothing sent, then a first byte of a request only.
    std::vector<std::unique_ptr<HookServerClient>> idle;
    for (int i = 0; i < HookServer::maxWaitingConnections; ++i) {
        idle.push_back(std::make_unique<HookServerClient>(m_server->path()));
        if (i >= HookServer::maxWaitingConnections / 2) {
            ASSERT_TRUE(idle.back()->send("{"));
        }
    }
    const auto all = qsizetype(held.size() + idle.size());
    ASSERT_TRUE(eventually([&] { return m_server->openConnections() == all; }));

    // A new connection with an event gets through: the oldest connection that
    // sent nothing makes room for it.
    const auto sendsEvent = [&](std::size_t handled) {
        HookServerClient client(m_server->path());
        return client.send(qwenStop) && nextConnection(handled) != nullptr;
    };
    ASSERT_TRUE(sendsEvent(held.size() + 1));
    EXPECT_TRUE(idle[0]->readAll(10s).endOfFile);
    EXPECT_FALSE(idle[1]->readAll(0ms).endOfFile);

    // More connections that send nothing: each past the limit closes the
    // oldest that sent nothing, never one that sent part of a request while
    // any of those is left.
    const std::size_t silent = HookServer::maxWaitingConnections / 2;
    std::vector<std::unique_ptr<HookServerClient>> fresh;
    fresh.push_back(std::make_unique<HookServerClient>(m_server->path())); // the free place
    for (std::size_t i = 1; i < silent; ++i) {
        fresh.push_back(std::make_unique<HookServerClient>(m_server->path()));
        EXPECT_TRUE(idle[i]->readAll(10s).endOfFile) << i;
    }
    now->store(61);
    ASSERT_TRUE(sendsEvent(held.size() + 2));
    EXPECT_TRUE(fresh.front()->readAll(10s).endOfFile);
    EXPECT_EQ(m_received.events.size(), 2u);
    // Nothing held was closed, nor any that sent part of its request.
    for (std::size_t i = silent; i < idle.size(); ++i)
        EXPECT_FALSE(idle[i]->readAll(0ms).endOfFile) << i;
    for (const auto& client : held)
        EXPECT_FALSE(client->readAll(0ms).endOfFile);

    // One line per interval.
    const QStringList logged = log->lines();
    log.reset();
    EXPECT_EQ(logged.size(), 2) << logged.join(u'\n').toStdString();
    EXPECT_EQ(logged.value(0),
        "The hook socket closed the slowest waiting connection to take a new one: 64 were waiting for a request");
}

// A flood of connections that trickle a byte now and then, reconnecting when
// closed, while real hooks connect a moment before the program feeding them
// writes (as `printf ... | nc -U` does). A just-accepted hook has sent nothing
// yet; it must get its grace, and every real event must be handled.
TEST_F(HookServerTest, AFloodOfSlowSendersClosesNoRealHookUnread)
{
    std::set<int> handled;
    HookConnection::Handlers handlers;
    handlers.agent = [&handled](AgentHookEvent event, std::shared_ptr<HookReplying> connection) {
        handled.insert(int(event.payload[u"seq"].value_or(JSONValue()).intValue().value_or(-1)));
        connection->respond(std::nullopt);
    };
    m_server = std::make_unique<HookServer>(HookServer::defaultPath(), handlers, &m_context);
    ASSERT_FALSE(m_server->start());
    const QByteArray native = QFile::encodeName(m_server->path());
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));

    // Half again as many slow senders as there are places for waiting connections.
    constexpr int floodThreads = 2;
    constexpr std::size_t slowEach = HookServer::maxWaitingConnections * 3 / 4;
    std::atomic<bool> flooding {true};
    std::atomic<int> slowConnects {0};
    std::vector<std::thread> flood;
    for (int t = 0; t < floodThreads; ++t) {
        flood.emplace_back([&] {
            std::vector<int> open;
            while (flooding) {
                while (open.size() < slowEach) {
                    // Non-blocking: a full listen queue refuses at once, and
                    // the open ones keep trickling meanwhile.
                    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                        if (fd >= 0)
                            ::close(fd);
                        break;
                    }
                    open.push_back(fd);
                    ++slowConnects;
                }
                // A byte of white space each; those the server closed go.
                std::erase_if(open, [](int fd) {
                    if (::send(fd, " ", 1, MSG_NOSIGNAL) == 1 || errno == EAGAIN)
                        return false;
                    ::close(fd);
                    return true;
                });
                std::this_thread::sleep_for(10ms);
            }
            for (int fd : open)
                ::close(fd);
        });
    }
    ASSERT_TRUE(eventually([&] { return slowConnects > 2 * HookServer::maxWaitingConnections; }));

    constexpr int realThreads = 3;
    constexpr int eventsEach = 8;
    std::atomic<int> finished {0};
    std::vector<std::thread> real;
    for (int t = 0; t < realThreads; ++t) {
        real.emplace_back([&, t] {
            for (int i = 0; i < eventsEach; ++i) {
                HookServerClient client(m_server->path());
                std::this_thread::sleep_for(20ms);
                client.send(R"({"pomarel":"qwen","event":"Stop","payload":{"seq":)" + QByteArray::number(t * eventsEach + i)
                    + "}}");
                client.readAll(60s); // until it was handled and closed, or closed unread
            }
            ++finished;
        });
    }
    qsizetype mostOpen = 0;
    EXPECT_TRUE(eventually(
        [&] {
            mostOpen = std::max(mostOpen, m_server->openConnections());
            return finished == realThreads;
        },
        300000));
    // The flood's memory stays bounded: the places for waiting connections,
    // and the real ones being handled.
    EXPECT_LE(mostOpen, HookServer::maxWaitingWithinGrace + realThreads);
    flooding = false;
    for (std::thread& thread : flood)
        thread.join();
    for (std::thread& thread : real)
        thread.join();
    EXPECT_TRUE(eventually([&] { return handled.size() == std::size_t(realThreads * eventsEach); }));
    EXPECT_EQ(handled.size(), std::size_t(realThreads * eventsEach));
}

// The resident memory of this process.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

TEST_F(HookServerTest, FloodOfSendersThatCloseAtOnceIsBoundedAndALaterEventIsServed)
{
    std::optional<HooksLog> log(std::in_place, QtWarningMsg);
    startServer();
    const HookBacklog::Limits limits = m_server->backlog().limits();
    // Valid events of 250 KB each, from senders that close as soon as they
    // have written. The main thread runs no event loop meanwhile, as when it
    // is busy: everything the server hands over waits.
    const QByteArray event = R"({"pomarel":"qwen","event":"Stop","payload":{"text":")" + QByteArray(250000, 'x')
        + R"("}})";
    const qint64 before = residentBytes();
    QElapsedTimer clock;
    clock.start();
    constexpr int senders = 8;
    constexpr int eventsEach = 60; // 120 MB in all
    std::vector<std::thread> threads;
    for (int t = 0; t < senders; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < eventsEach; ++i) {
                HookServerClient client(m_server->path());
                client.send(event); // a refused sender may see its write fail
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < 1000 && m_server->openConnections() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(m_server->openConnections(), 0);
    const qsizetype waiting = m_server->backlog().requests();
    EXPECT_GT(waiting, 0);
    EXPECT_LE(waiting, limits.requests);
    EXPECT_LE(m_server->backlog().bytes(), limits.bytes);
    // Unbounded, the 480 events held here grow it by about 240 MB. (Under
    // AddressSanitizer freed memory stays resident in its quarantine.)
#ifndef POMAREL_ADDRESS_SANITIZER
    EXPECT_LT(residentBytes() - before, qint64(96) << 20);
#endif

    // What waited is handled, in full; then nothing waits any more.
    ASSERT_TRUE(eventually([&] { return qsizetype(m_received.events.size()) == waiting; }));
    for (const AgentHookEvent& each : m_received.events)
        EXPECT_EQ(each.payload[u"text"].value_or(JSONValue()).stringValue().value_or(QString()).size(), 250000);
    m_received = Received();
    EXPECT_TRUE(eventually([&] { return m_server->backlog().requests() == 0 && m_server->backlog().bytes() == 0; }));

    // The next sender is served as usual.
    HookServerClient client(m_server->path());
    ASSERT_TRUE(client.send(qwenStop));
    ASSERT_TRUE(nextConnection());
    EXPECT_EQ(m_received.events.size(), 1u);
    const QStringList logged = log->lines();
    log.reset();
    // Once a minute, however slow the machine.
    ASSERT_GE(logged.size(), 1);
    EXPECT_LE(logged.size(), 1 + clock.elapsed() / 60000);
    for (const QString& line : logged)
        EXPECT_TRUE(line.startsWith("The hook socket refused a request: ")) << qPrintable(line);
}

TEST_F(HookServerTest, ConnectionFromAnotherUserIsClosedUnread)
{
    if (geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/usr/bin/setpriv")))
        GTEST_SKIP() << "needs root and setpriv to run a client as nobody";
    // A location that the other user can reach, with the socket opened up on
    // purpose: the user check must hold even when file modes do not.
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/pomarel-hook-XXXXXX"));
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath(QStringLiteral("sock"));
    HookServer::Environment environment;
    environment.timing.requestDeadline = 60s; // so that only the user check can close it early
    startServer(environment, folder + QStringLiteral("/hooks.sock"));
    for (const auto& [path, mode] : {std::pair {root.path(), 0711}, {folder, 0711}, {m_server->path(), 0666}})
        ASSERT_EQ(chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);

    const QString script = QStringLiteral("import socket, sys\n"
                                          "s = socket.socket(socket.AF_UNIX)\n"
                                          "s.connect(sys.argv[1])\n"
                                          "s.settimeout(30)\n"
                                          "try:\n"
                                          "    s.sendall(sys.argv[2].encode())\n"
                                          "    print('closed' if s.recv(1) == b'' else 'data')\n"
                                          "except (ConnectionResetError, BrokenPipeError):\n"
                                          "    print('closed')\n");
    QProcess client;
    client.start(QStringLiteral("/usr/bin/setpriv"),
        {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/python3", "-c", script, m_server->path(),
            QString::fromUtf8(permissionRequest)});
    ASSERT_TRUE(client.waitForFinished(20000));
    EXPECT_EQ(client.readAllStandardOutput().trimmed(), "closed") << client.readAllStandardError().toStdString();
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_received.connections.empty());
}

TEST_F(HookServerTest, RespondWritesTheWholeReplyOrNothing)
{
    HookServer::Environment environment;
    environment.timing.writeStall = 300ms;
    startServer(environment);
    const auto held = [&](std::size_t index, std::unique_ptr<HookServerClient>& client) {
        client = std::make_unique<HookServerClient>(m_server->path());
        client->send(permissionRequest);
        return nextConnection(index);
    };
    std::unique_ptr<HookServerClient> client;

    // No bytes: closed without a reply.
    std::shared_ptr<HookReplying> connection = held(1, client);
    EXPECT_FALSE(result(connection->respond(std::nullopt)));
    HookServerClient::Received reply = client->readAll();
    EXPECT_TRUE(reply.endOfFile);
    EXPECT_TRUE(reply.bytes.isEmpty());
    EXPECT_FALSE(result(connection->respond(QByteArray("late")))); // closed already

    // More than 1 MiB: nothing written.
    connection = held(2, client);
    EXPECT_FALSE(result(connection->respond(QByteArray(HookConnection::maxReplyBytes + 1, 'x'))));
    reply = client->readAll();
    EXPECT_TRUE(reply.endOfFile);
    EXPECT_TRUE(reply.bytes.isEmpty());

    // Exactly 1 MiB, far more than the socket buffer: written in pieces as
    // the client reads.
    connection = held(3, client);
    QFuture<bool> big = connection->respond(QByteArray(HookConnection::maxReplyBytes, 'y'));
    reply = client->readAll();
    EXPECT_TRUE(result(big));
    EXPECT_EQ(reply.bytes.size(), HookConnection::maxReplyBytes);
    EXPECT_TRUE(reply.endOfFile);

    // A client that never reads: the write stalls and fails.
    connection = held(4, client);
    EXPECT_FALSE(result(connection->respond(QByteArray(HookConnection::maxReplyBytes, 'z'))));

    // The peer went away first.
    connection = held(5, client);
    client->close();
    EXPECT_FALSE(result(connection->respond(QByteArray("{}"))));
    EXPECT_TRUE(eventually([&] { return m_server->openConnections() == 0; }));
}

TEST_F(HookServerTest, DeliverReadsThePluginsAcknowledgement)
{
    HookServer::Environment environment;
    environment.timing.acknowledgementWait = 500ms;
    startServer(environment);
    struct Case {
        const char* name;
        std::optional<QByteArray> acknowledgement; // nothing: none at all
        bool endWriting;
        bool delivered;
    };
    const Case cases[] = {
        {"delivered true", R"({"delivered":true})", true, true},
        {"delivered false", R"({"delivered":false})", true, false},
        {"delivered as a number", R"({"delivered":1})", true, false},
        {"delivered as a string", R"({"delivered":"true"})", true, false},
        {"member missing", R"({})", true, false},
        {"not JSON", "yes", true, false},
        {"not an object", "[true]", true, false},
        {"end-of-file without a byte", QByteArray(), true, false},
        {"257 bytes", QByteArray(R"({"delivered":true,"pad":")") + QByteArray(230, ' ') + R"("})", true, false},
        {"correct but never ended", R"({"delivered":true})", false, false},
        {"nothing at all", std::nullopt, false, false},
    };
    ASSERT_EQ(cases[8].acknowledgement->size(), 257);
    std::size_t index = 0;
    for (const Case& item : cases) {
        HookServerClient client(m_server->path());
        ASSERT_TRUE(client.send(opencodePermission));
        const std::shared_ptr<HookReplying> connection = nextConnection(++index);
        ASSERT_TRUE(connection) << item.name;
        QFuture<bool> delivered = connection->deliver(R"({"reply":"once"})");
        // The reply ends with the server's writing side only.
        const HookServerClient::Received reply = client.readAll();
        EXPECT_EQ(reply.bytes, R"({"reply":"once"})") << item.name;
        EXPECT_TRUE(reply.endOfFile) << item.name;
        if (item.acknowledgement) {
            EXPECT_TRUE(client.send(*item.acknowledgement)) << item.name;
        }
        if (item.endWriting)
            client.endWriting();
        EXPECT_EQ(result(delivered), item.delivered) << item.name;
    }
    EXPECT_TRUE(eventually([&] { return m_server->openConnections() == 0; }));
}

TEST_F(HookServerTest, HalfClosedClientStaysHeldAndGetsItsReply)
{
    startServer();
    HookServerClient client(m_server->path());
    ASSERT_TRUE(client.send(permissionRequest));
    ASSERT_TRUE(client.endWriting()); // as `nc -N` does
    const std::shared_ptr<HookReplying> connection = nextConnection();
    ASSERT_TRUE(connection);
    bool gone = false;
    connection->onGone(&m_context, [&] { gone = true; });
    QTest::qWait(4 * int(HookConnection::Timing {}.watchEvery.count()));
    EXPECT_FALSE(gone);
    EXPECT_TRUE(result(connection->respond(QByteArray("{}"))));
    EXPECT_EQ(client.readAll().bytes, "{}");
    QCoreApplication::processEvents();
    EXPECT_FALSE(gone); // never after a normal reply
    connection->onGone(&m_context, [&] { gone = true; });
    QTest::qWait(50);
    EXPECT_FALSE(gone);
}

// A hook as agents run it: a shell (standing in for the agent) whose child
// process connects, writes the request and waits for the reply.
class HeldHook {
public:
    HeldHook(const QString& socket, const QByteArray& request)
        : m_group({"/bin/sh", "-c",
            QStringLiteral("/usr/bin/python3 -c '%1' \"$0\" \"$1\" & wait")
                .arg(QStringLiteral("import socket, sys, time\n"
                                    "s = socket.socket(socket.AF_UNIX)\n"
                                    "s.connect(sys.argv[1])\n"
                                    "s.sendall(sys.argv[2].encode())\n"
                                    "time.sleep(600)\n")),
            socket, QString::fromUtf8(request)})
    { }
    pid_t shell() const { return m_group.pid(); }
    // The python client, once the shell has started it.
    pid_t client() const
    {
        for (const qint32 pid : ProcFs::listPids()) {
            const auto stat = ProcFs::readStat(pid);
            if (stat && stat->ppid == m_group.pid())
                return pid;
        }
        return 0;
    }
    void killShell()
    {
        ::kill(m_group.pid(), SIGKILL);
        ::waitpid(m_group.pid(), nullptr, 0);
    }

private:
    SpawnedGroup m_group;
};

TEST_F(HookServerTest, HeldClientIsSeenGoneWhenItDiesOrIsOrphaned)
{
    startServer();
    std::atomic<int> gone[3] = {0, 0, 0};

    // The client process dies: its end of the socket closes.
    HeldHook dies(m_server->path(), permissionRequest);
    std::shared_ptr<HookReplying> connection = nextConnection(1);
    ASSERT_TRUE(connection);
    connection->onGone([&] { ++gone[0]; });
    pid_t client = 0;
    ASSERT_TRUE(eventually([&] { return (client = dies.client()) > 0; }));
    EXPECT_EQ(m_received.requests.at(0).caller, client);
    ::kill(client, SIGKILL);
    EXPECT_TRUE(eventually([&] { return gone[0] == 1; }, 2000));

    // The agent dies and leaves its hook running as an orphan.
    HeldHook orphaned(m_server->path(), permissionRequest);
    connection = nextConnection(2);
    ASSERT_TRUE(connection);
    connection->onGone([&] { ++gone[1]; });
    QTest::qWait(300);
    EXPECT_EQ(gone[1], 0);
    orphaned.killShell();
    EXPECT_TRUE(eventually([&] { return gone[1] == 1; }, 2000));
    EXPECT_FALSE(result(connection->respond(QByteArray("{}"))));
    // A handler registered after the peer went away runs at once.
    connection->onGone([&] { ++gone[1]; });
    EXPECT_TRUE(eventually([&] { return gone[1] == 2; }, 2000));

    // A plugin lives inside its agent: being orphaned does not end it.
    HeldHook plugin(m_server->path(), opencodePermission);
    connection = nextConnection(3);
    ASSERT_TRUE(connection);
    connection->onGone([&] { ++gone[2]; });
    pid_t pluginClient = 0;
    ASSERT_TRUE(eventually([&] { return (pluginClient = plugin.client()) > 0; }));
    plugin.killShell();
    QTest::qWait(4 * int(HookConnection::Timing {}.watchEvery.count()));
    EXPECT_EQ(gone[2], 0);
    ::kill(pluginClient, SIGKILL);
    EXPECT_TRUE(eventually([&] { return gone[2] == 1; }, 2000));
}

TEST_F(HookServerTest, StopClosesHeldConnectionsWithoutAReply)
{
    startServer();
    HookServerClient client(m_server->path());
    ASSERT_TRUE(client.send(permissionRequest));
    const std::shared_ptr<HookReplying> connection = nextConnection();
    ASSERT_TRUE(connection);
    std::atomic<bool> gone = false;
    connection->onGone([&] { gone = true; });
    const QString path = m_server->path();

    m_server->stop();
    EXPECT_FALSE(QFileInfo::exists(path));
    const HookServerClient::Received reply = client.readAll();
    EXPECT_TRUE(reply.endOfFile);
    EXPECT_TRUE(reply.bytes.isEmpty());
    EXPECT_FALSE(result(connection->respond(QByteArray("{}"))));
    EXPECT_FALSE(gone);
    m_server->stop(); // again: nothing happens
}

TEST_F(HookServerTest, AConnectionNobodyCanTakeIsClosed)
{
    auto context = std::make_unique<QObject>();
    HookConnection::Handlers only;
    only.agent = [](AgentHookEvent, std::shared_ptr<HookReplying>) { FAIL() << "the context is gone"; };
    HookServer server(HookServer::defaultPath(), only, context.get());
    ASSERT_FALSE(server.start());
    HookServerClient client(server.path());
    ASSERT_TRUE(client.send(qwenStop));
    // Waits without running the event loop, so the hand-over stays queued and
    // is dropped with its context.
    for (int i = 0; i < 100 && server.openConnections() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    context.reset();
    EXPECT_TRUE(client.readAll().endOfFile);
    EXPECT_TRUE(eventually([&] { return server.openConnections() == 0; }));
}

} // namespace
