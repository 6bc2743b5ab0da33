// Runs the opencode / Kilo Code plugin in node with a fake plugin context,
// against a real Unix socket listening where the plugin looks for Pomarel,
// and checks the messages it sends, how it holds requests for an answer and
// how it delivers one.
#include "Services/Hooks/AgentPlugin.h"
#include "Support/TestPaths.h"

#include "Services/Hooks/AgentEventURL.h"
#include "Services/Hooks/AgentHookEvent.h"
#include "Platform/PeerCredentials.h"
#include "Services/Hooks/HookInstaller.h"
#include "Services/Hooks/HookServer.h"
#include "Services/Hooks/HookSocket.h"
#include "Shared/JSONValue.h"
#include "Support/HookSocketListener.h"
#include "Support/JSONValuePrint.h"
#include "Support/TempHome.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QSet>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace pomarel;
using pomarel::test::HookSocketListener;
using pomarel::test::TempHome;
using Response = HookSocketListener::Response;

namespace {

const QString node = QStringLiteral("/usr/bin/node");

JSONValue json(const char* text)
{
    const std::optional<JSONValue> value = JSONValue::parse(QByteArray(text));
    EXPECT_TRUE(value) << text;
    return value.value_or(JSONValue());
}

JSONValue envelope(const char* event, const JSONValue& payload, const char* source = "opencode")
{
    return JSONValue::Object {{"pomarel", source}, {"event", event}, {"payload", payload}};
}

// Decides per request id how the listener answers a held request.
class Answers {
public:
    void set(const QString& id, Response response)
    {
        std::lock_guard lock(m_lock);
        m_responses[id] = std::move(response);
    }
    // Waits until the request `id` has reached the listener.
    bool waitSeen(const QString& id)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_seen.contains(id); });
    }
    Response operator()(const QByteArray& request)
    {
        const std::optional<JSONValue> value = JSONValue::parse(request);
        const std::optional<JSONValue> payload = value ? (*value)[u"payload"] : std::nullopt;
        const std::optional<QString> id = payload ? payload->stringMember(u"id") : std::nullopt;
        std::lock_guard lock(m_lock);
        if (id)
            m_seen.insert(*id);
        m_changed.notify_all();
        const auto found = id ? m_responses.find(*id) : m_responses.end();
        return found == m_responses.end() ? Response {} : found->second;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    QSet<QString> m_seen;
    std::map<QString, Response> m_responses;
};

// The plugin as installed for opencode, running in node.
class PluginProcess {
public:
    explicit PluginProcess(const QString& script, const QString& mode = {})
    {
        m_process.setProgram(node);
        m_process.setArguments({pomarel::test::sourceDir() + QStringLiteral("/tests/Support/AgentPluginDriver.mjs"), script, mode});
        m_process.start();
        EXPECT_TRUE(m_process.waitForStarted());
    }
    ~PluginProcess()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(15000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    void send(const JSONValue& command)
    {
        m_process.write(*command.encoded() + "\n");
        m_process.waitForBytesWritten();
    }
    void event(const char* type, const JSONValue& properties)
    {
        send(JSONValue::Object {{"event", JSONValue::Object {{"type", type}, {"properties", properties}}}});
    }
    // The next call of the client's internal post.
    std::optional<JSONValue> nextPost()
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000))
                return std::nullopt;
        }
        const std::optional<JSONValue> line = JSONValue::parse(m_process.readLine().trimmed());
        return line ? (*line)[u"post"] : std::nullopt;
    }
    // Waits until the plugin has written a line to the agent's log that
    // holds `text`; false after a minute or when the plugin ended.
    bool waitForLog(const QString& text)
    {
        const QDeadlineTimer deadline(60000);
        for (;;) {
            m_errors += m_process.readAllStandardError();
            for (const QByteArray& line : m_errors.split('\n')) {
                const std::optional<JSONValue> value = JSONValue::parse(line);
                const std::optional<JSONValue> log = value ? (*value)[u"log"] : std::nullopt;
                if (log && log->stringMember(u"message").value_or(QString()).contains(text))
                    return true;
            }
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(50);
        }
    }
    qint32 pid() const { return qint32(m_process.processId()); }
    // Ends the plugin: its exit status and anything it wrote besides posts.
    std::pair<int, QByteArray> finish()
    {
        m_process.closeWriteChannel();
        EXPECT_TRUE(m_process.waitForFinished(15000));
        return {m_process.exitCode(), m_errors + m_process.readAllStandardError()};
    }

private:
    QProcess m_process;
    QByteArray m_errors;
};

class AgentPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(node).isExecutable())
            GTEST_SKIP() << "node is not installed at /usr/bin/node (Debian package nodejs)";
    }

    // Installs the opencode row as the settings window would, and marks its
    // folder as holding ES modules, as the agents load plugins.
    QString install()
    {
        const QList<AgentEventURL::Hook> hooks = AgentEventURL::hooks();
        const auto row = std::find_if(hooks.begin(), hooks.end(), [](const auto& h) { return h.name == "opencode"; });
        EXPECT_NE(row, hooks.end());
        EXPECT_EQ(HookInstaller::apply(*row, home.path()), std::nullopt);
        const QString script = HookInstaller::filePath(*row, home.path());
        home.write(".config/opencode/plugins/package.json", R"({"type":"module"})");
        return script;
    }

    // The next message's envelope, checked to be one the hook server accepts.
    JSONValue nextMessage(HookSocketListener& listener)
    {
        const std::optional<QByteArray> bytes = listener.next();
        EXPECT_TRUE(bytes) << "no message arrived";
        const std::optional<JSONValue> value = JSONValue::parse(bytes.value_or(""));
        EXPECT_TRUE(value && AgentHookEvent::from(*value)) << bytes.value_or("").toStdString();
        return value.value_or(JSONValue());
    }

    TempHome home;
};

} // namespace

TEST_F(AgentPluginTest, ReportsWorkAndHoldsRequestsUntilAnsweredOrGone)
{
    Answers answers;
    HookSocketListener listener(HookSocket::path(), [&](const QByteArray& request) { return answers(request); });
    ASSERT_TRUE(listener.listening());
    PluginProcess plugin(install());
    // Text from the agent travels JSON-encoded, quotes and all.
    const QString session = QStringLiteral("ses \"1\" \\ ü");
    const JSONValue sessionID = session;

    // A subagent never reports; a session reports busy once until it idles.
    plugin.event("session.created", json(R"({"info":{"id":"sub","parentID":"x"}})"));
    plugin.event("session.status", json(R"({"sessionID":"sub","status":{"type":"busy"}})"));
    plugin.event(
        "session.status", JSONValue::Object {{"sessionID", sessionID}, {"status", json(R"({"type":"busy"})")}});
    EXPECT_EQ(nextMessage(listener), envelope("busy", JSONValue::Object {{"sessionID", sessionID}}));
    plugin.event(
        "session.status", JSONValue::Object {{"sessionID", sessionID}, {"status", json(R"({"type":"busy"})")}});
    plugin.event("session.idle", json(R"({"sessionID":"sub"})"));

    // A permission answered from the phone is posted to the agent's server
    // and acknowledged; the metadata keeps only its known text fields.
    answers.set("p1", {Response::Action::answer, R"({"reply":"once"})"});
    JSONValue properties = json(R"({"id":"p1","permission":"bash","patterns":["ls *"],"always":["ls"],
        "metadata":{"command":"ls \"x\"","description":"List","filepath":7,"url":"http://x","other":"y"},"extra":1})");
    JSONValue::Object withSession = *properties.objectValue();
    withSession.insert_or_assign("sessionID", sessionID);
    plugin.event("permission.asked", withSession);
    std::optional<HookSocketListener::Exchange> exchange = listener.nextExchange();
    ASSERT_TRUE(exchange);
    EXPECT_EQ(JSONValue::parse(exchange->request),
        envelope("permission",
            JSONValue::Object {{"id", "p1"}, {"sessionID", sessionID}, {"permission", "bash"},
                {"patterns", json(R"(["ls *"])")}, {"always", json(R"(["ls"])")},
                {"metadata", json(R"({"command":"ls \"x\"","description":"List","url":"http://x"})")}}));
    EXPECT_EQ(exchange->afterAnswer, R"({"delivered":true})");
    EXPECT_TRUE(exchange->peerClosed);
    EXPECT_EQ(plugin.nextPost(),
        json(R"({"url":"/permission/{requestID}/reply","path":{"requestID":"p1"},"body":{"reply":"once"},
            "headers":{"Content-Type":"application/json"}})"));

    // The same request again is ignored; an answer that is not a JSON object
    // is refused without calling the agent; a failed post is reported.
    plugin.event("permission.asked", withSession);
    answers.set("q1", {Response::Action::answer, "[1]"});
    plugin.event("question.asked",
        JSONValue::Object {{"id", "q1"}, {"sessionID", sessionID}, {"questions", json(R"([{"question":"Which?"}])")}});
    exchange = listener.nextExchange();
    ASSERT_TRUE(exchange);
    EXPECT_EQ(JSONValue::parse(exchange->request),
        envelope("question",
            JSONValue::Object {
                {"id", "q1"}, {"sessionID", sessionID}, {"questions", json(R"([{"question":"Which?"}])")}}));
    EXPECT_EQ(exchange->afterAnswer, R"({"delivered":false})");

    for (const char* result : {R"({"error":{"name":"NotFound"},"response":{"ok":false}})", R"("throw")"}) {
        SCOPED_TRACE(result);
        const QString id = QStringLiteral("q-") + result;
        plugin.send(JSONValue::Object {{"postResult", json(result)}});
        answers.set(id, {Response::Action::answer, R"({"answers":[["A"]]})"});
        plugin.event("question.asked", JSONValue::Object {{"id", id}, {"sessionID", sessionID}});
        exchange = listener.nextExchange();
        ASSERT_TRUE(exchange);
        EXPECT_EQ(exchange->afterAnswer, R"({"delivered":false})");
        const std::optional<JSONValue> post = plugin.nextPost();
        ASSERT_TRUE(post);
        EXPECT_EQ((*post)[u"url"], JSONValue("/question/{requestID}/reply"));
        EXPECT_EQ((*post)[u"path"], (JSONValue(JSONValue::Object {{"requestID", id}})));
    }

    // A request answered in the terminal drops its held connection; other
    // requests are still open, so nothing else is sent.
    answers.set("p3", {Response::Action::hold, {}});
    plugin.event("permission.asked", JSONValue::Object {{"id", "p3"}, {"sessionID", sessionID}});
    ASSERT_TRUE(answers.waitSeen("p3"));
    plugin.event("permission.replied", json(R"({"requestID":"p3"})"));
    exchange = listener.nextExchange();
    ASSERT_TRUE(exchange);
    EXPECT_TRUE(exchange->peerClosed);
    EXPECT_TRUE(exchange->afterAnswer.isEmpty());

    // Pomarel closing a held connection without an answer leaves the request
    // open for the terminal.
    plugin.event("question.asked", json(R"({"id":"q4","sessionID":"other"})"));
    exchange = listener.nextExchange();
    ASSERT_TRUE(exchange);
    EXPECT_EQ(JSONValue::parse(exchange->request), envelope("question", json(R"({"id":"q4","sessionID":"other"})")));

    // The session going idle drops its open requests; with q4 still open no
    // "answered" is sent, only "idle". q4's reply then settles the last one.
    plugin.event("session.idle", JSONValue::Object {{"sessionID", sessionID}});
    EXPECT_EQ(nextMessage(listener), envelope("idle", JSONValue::Object {{"sessionID", sessionID}}));
    plugin.event("permission.replied", json(R"({"requestID":"p1"})"));
    plugin.event("question.rejected", json(R"({"requestID":"q4"})"));
    EXPECT_EQ(nextMessage(listener), envelope("answered", JSONValue::Object {}));

    // Busy is reported again after an idle; a session that idles with two
    // open requests sends "answered" before "idle".
    plugin.event(
        "session.status", JSONValue::Object {{"sessionID", sessionID}, {"status", json(R"({"type":"busy"})")}});
    EXPECT_EQ(nextMessage(listener), envelope("busy", JSONValue::Object {{"sessionID", sessionID}}));
    for (const char* id : {"p5", "p6"}) {
        plugin.event("permission.asked", JSONValue::Object {{"id", id}, {"sessionID", sessionID}});
        EXPECT_EQ(nextMessage(listener)[u"event"], JSONValue("permission"));
    }
    plugin.event("session.idle", JSONValue::Object {{"sessionID", sessionID}});
    EXPECT_EQ(nextMessage(listener), envelope("answered", JSONValue::Object {}));
    EXPECT_EQ(nextMessage(listener), envelope("idle", JSONValue::Object {{"sessionID", sessionID}}));

    // A deleted session drops its requests too.
    answers.set("p7", {Response::Action::hold, {}});
    plugin.event("permission.asked", json(R"({"id":"p7","sessionID":"gone"})"));
    ASSERT_TRUE(answers.waitSeen("p7"));
    plugin.event("session.deleted", json(R"({"info":{"id":"gone"}})"));
    exchange = listener.nextExchange();
    ASSERT_TRUE(exchange);
    EXPECT_TRUE(exchange->peerClosed);
    EXPECT_EQ(nextMessage(listener), envelope("answered", JSONValue::Object {}));

    const auto [status, errors] = plugin.finish();
    EXPECT_EQ(status, 0) << errors.toStdString();
    EXPECT_EQ(listener.next(std::chrono::milliseconds(200)), std::nullopt);
}

TEST_F(AgentPluginTest, WithoutTheAgentsServerRequestsOnlyReportWaiting)
{
    // The socket follows the home folder here: the plugin finds it through
    // node's home folder, as hook commands do through $HOME.
    qunsetenv("XDG_DATA_HOME");
    HookSocketListener listener(HookSocket::path(), [](const QByteArray&) { return Response {}; });
    ASSERT_TRUE(listener.listening());
    const QString script = install();
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains(R"(const SOCKET = homedir() + "/.local/share/Pomarel/hooks.sock";)"));

    PluginProcess plugin(script, "no-post");
    plugin.event("permission.asked", json(R"({"id":"a1","sessionID":"s"})"));
    EXPECT_EQ(nextMessage(listener), envelope("waiting", JSONValue::Object {}));
    plugin.event("question.asked", json(R"({"id":"a2","sessionID":"s"})"));
    EXPECT_EQ(nextMessage(listener), envelope("waiting", JSONValue::Object {}));
    plugin.event("permission.replied", json(R"({"requestID":"a1"})"));
    plugin.event("question.replied", json(R"({"requestID":"a2"})"));
    EXPECT_EQ(nextMessage(listener), envelope("answered", JSONValue::Object {}));
    const auto [status, errors] = plugin.finish();
    EXPECT_EQ(status, 0) << errors.toStdString();
}

TEST_F(AgentPluginTest, WithoutPomarelNothingChangesForTheAgent)
{
    ASSERT_FALSE(QFile::exists(HookSocket::path()));
    PluginProcess plugin(install());
    plugin.event("session.status", json(R"({"sessionID":"s","status":{"type":"busy"}})"));
    plugin.event("permission.asked", json(R"({"id":"p","sessionID":"s"})"));
    plugin.event("no.such.event", json("null"));
    plugin.send(json(R"({"event":null})"));
    plugin.event("session.idle", json(R"({"sessionID":"s"})"));
    const auto [status, errors] = plugin.finish();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
}

namespace {

sockaddr_un socketAddress(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), std::min(sizeof address.sun_path - 1, size_t(native.size())));
    return address;
}

// A non-blocking connection to `address`, or -1 (errno set) when it is refused.
int connectNow(const sockaddr_un& address)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

} // namespace

// Another process of the user's keeps opening connections to the hook socket
// that send nothing or trickle a byte now and then, more than the socket
// keeps waiting, and none of them reaches its grace while this runs: the
// plugin's events still get in, each of them.
TEST_F(AgentPluginTest, EventsGetThroughAFloodOfIdleAndTricklingConnections)
{
    HookServer::Environment environment;
    environment.newConnectionGrace = std::chrono::hours(1);
    environment.timing.requestDeadline = std::chrono::hours(1);
    std::mutex lock;
    QStringList handled;
    HookConnection::Handlers handlers;
    handlers.agent = [&](AgentHookEvent event, std::shared_ptr<HookReplying> connection) {
        std::lock_guard hold(lock);
        handled.append(event.event + u' ' + event.payload[u"sessionID"].value_or(JSONValue()).stringValue().value_or(QString()));
        connection->respond(std::nullopt);
    };
    HookServer server(HookSocket::path(), handlers, nullptr, environment);
    ASSERT_EQ(server.start(), std::nullopt);
    const sockaddr_un address = socketAddress(server.path());

    std::atomic<bool> flooding {true};
    std::atomic<int> connects {0};
    std::thread flood([&] {
        std::vector<int> open;
        std::size_t round = 0;
        while (flooding) {
            while (open.size() < std::size_t(HookServer::maxWaitingWithinGrace + HookServer::listenBacklog)) {
                const int fd = connectNow(address);
                if (fd < 0)
                    break;
                open.push_back(fd);
                ++connects;
            }
            // Every other one trickles; those the server closed go.
            ++round;
            std::size_t index = 0;
            std::erase_if(open, [&](int fd) {
                const char* bytes = (index++ + round) % 2 ? " " : "";
                if (::send(fd, bytes, std::strlen(bytes), MSG_NOSIGNAL) >= 0 || errno == EAGAIN)
                    return false;
                ::close(fd);
                return true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (const int fd : open)
            ::close(fd);
    });
    const auto stopFlood = [&] {
        if (flooding.exchange(false))
            flood.join();
    };
    const auto stopFloodAtEnd = qScopeGuard(stopFlood);
    // More than the socket keeps waiting and its queue holds together.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return connects > HookServer::maxWaitingWithinGrace + HookServer::listenBacklog; }, 60000));

    PluginProcess plugin(install());
    constexpr int sessions = 12;
    QStringList sent;
    for (int i = 0; i < sessions; ++i) {
        const QString session = QStringLiteral("s%1").arg(i);
        plugin.event("session.status", JSONValue::Object {{"sessionID", session}, {"status", json(R"({"type":"busy"})")}});
        plugin.event("session.idle", JSONValue::Object {{"sessionID", session}});
        sent << QStringLiteral("busy ") + session << QStringLiteral("idle ") + session;
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard hold(lock);
            return handled.size() >= sent.size();
        },
        60000));
    EXPECT_GT(server.openConnections(), HookServer::maxWaitingConnections);
    stopFlood();
    std::lock_guard hold(lock);
    // Each once.
    handled.sort();
    sent.sort();
    EXPECT_EQ(handled, sent);
}

// A connection that the hook socket refuses at once (its queue is full) is
// tried again; one that never gets in is noted in the agent's log.
TEST_F(AgentPluginTest, AConnectionRefusedForAFullQueueIsTriedAgainThenNoted)
{
    const sockaddr_un address = socketAddress(HookSocket::path());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(HookSocket::path()).absolutePath()));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    const auto closeListener = qScopeGuard([&] { ::close(listener); });
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listener, 0), 0);
    // Nothing is accepted: connections of this process's fill the queue
    // (those closed stay in it until accepted).
    std::vector<int> fillers;
    const auto fill = [&] {
        for (int fd = connectNow(address); fd >= 0; fd = connectNow(address))
            fillers.push_back(fd);
        return errno == EAGAIN;
    };
    const auto closeFillers = qScopeGuard([&] {
        for (const int fd : fillers)
            ::close(fd);
    });
    ASSERT_TRUE(fill());

    PluginProcess plugin(install());
    plugin.event("session.status", json(R"({"sessionID":"s","status":{"type":"busy"}})"));
    ASSERT_TRUE(plugin.waitForLog(QStringLiteral("trying the \"busy\" message again")));
    // Room again: the queue is taken; the plugin's next try gets in.
    QByteArray message;
    const QDeadlineTimer deadline(60000);
    while (!JSONValue::parse(message) && !deadline.hasExpired()) {
        pollfd ready {listener, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::optional<ucred> peer = peerCredentials(fd);
        if (!peer || peer->pid != plugin.pid()) {
            ::close(fd);
            continue;
        }
        char chunk[4096];
        for (;;) {
            pollfd readable {fd, POLLIN, 0};
            if (::poll(&readable, 1, 10000) <= 0)
                break;
            const ssize_t count = ::read(fd, chunk, sizeof chunk);
            if (count <= 0)
                break;
            message.append(chunk, count);
            if (JSONValue::parse(message))
                break;
        }
        ::close(fd);
    }
    EXPECT_EQ(JSONValue::parse(message), envelope("busy", json(R"({"sessionID":"s"})"))) << message.toStdString();

    // Full for good: the message is noted as not sent.
    ASSERT_TRUE(fill());
    plugin.event("session.idle", json(R"({"sessionID":"s"})"));
    EXPECT_TRUE(plugin.waitForLog(QStringLiteral("stayed busy; the \"idle\" message was not sent")));
    const auto [status, errors] = plugin.finish();
    EXPECT_EQ(status, 0) << errors.toStdString();
}

TEST(AgentPlugin, WritesOnlyItsSourceAndSocketIntoTheScript)
{
    EXPECT_EQ(AgentPlugin::script(u"other", std::nullopt), QString());
    EXPECT_EQ(AgentPlugin::script(u"\"opencode", std::nullopt), QString());
    const QString opencode = AgentPlugin::script(u"opencode", std::nullopt);
    const QString kilo = AgentPlugin::script(u"kilo", std::nullopt);
    EXPECT_TRUE(opencode.contains("\nconst SOURCE = \"opencode\";\n"));
    EXPECT_EQ(QString(opencode).replace("\"opencode\";", "\"kilo\";"), kilo);
    // A fixed socket path stands as one JSON string literal, however odd.
    const QString odd = AgentPlugin::script(u"kilo", QStringLiteral("/data/it's \"q\" \\ \n/hooks.sock"));
    EXPECT_TRUE(odd.contains("\nconst SOCKET = \"/data/it's \\\"q\\\" \\\\ \\n/hooks.sock\";\n")) << odd.toStdString();
}
