// How soon a real agent's wait is shown, and how soon it ends, as a user meets
// it: the real Claude Code CLI and the real Codex app server, offline against
// scripted model servers, ask in earnest (a permission dialog, an approval),
// and the program assembled as it runs (its delegate, panel, tray badge and
// notifier, the hook socket, the URL hand-over and the Codex client) follows
// them, with the panel shown and with it hidden.
//
// Evidence is timed where it reaches the program, on threads of the bench's
// own that no busy main thread holds up: the hook socket and the Codex
// server's socket are served through relays that note each message as it
// passes, URL hand-overs are noted by the single-instance check on its
// socket's thread, and Claude Code's session files are watched with inotify.
// The surfaces are read after every change the monitor announces and every
// 5 ms: the agent's row, the tray badge, the Agents tab's card (panel shown)
// and the notices posted.
//
// Figures per case: from the first evidence of a wait to its being shown on
// each surface, and from its end (the key pressed, or the client's answer)
// and from the first end evidence reaching the program to its being ended on
// each surface. The anchor, in the same run and for the very same evidence:
// a call posted to the main thread from the thread that noted it, the least
// any handling of it on the main thread could take. Medians and p90 over
// POMAREL_BENCH_SAMPLES samples (default 10), with the load average; with
// POMAREL_BENCH_VERBOSE each wait's evidence and notices are listed. The goal
// is 250 ms everywhere; nothing asserts it. A CLI that cannot be had skips its
// cases with the reason printed.

#include "LatencyFigures.h"
#include "Platform/Crypto.h"
#include "Platform/NotificationServer.h"
#include "Platform/SingleInstance.h"
#include "PomarelApp/AppDelegate.h"
#include "PomarelApp/MenuBarExtra.h"
#include "PomarelApp/PanelPresentation.h"
#include "PomarelApp/PomarelApp.h"
#include "Services/Hooks/AgentEventURL.h"
#include "Services/Hooks/HookInstaller.h"
#include "Services/Hooks/HookSocket.h"
#include "Services/Hooks/ShellQuote.h"
#include "Services/Monitor/PortMonitor.h"
#include "Services/Phone/DefaultPairingStore.h"
#include "Services/Phone/MobileBridge.h"
#include "Services/Phone/PairRecord.h"
#include "Services/Processes/ProcessTable.h"
#include "Services/Settings/AppSettings.h"
#include "Shared/FrameCodec.h"
#include "Shared/PairKeys.h"
#include "Shared/RelayMessage.h"
#include "Support/ClaudeCodeAgent.h"
#include "Support/CodexOffline.h"
#include "Support/LoopbackRelay.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"
#include "Support/TestPaths.h"
#include "Support/TmuxServer.h"
#include "UI/agents/AgentRowView.h"
#include "UI/agents/AgentsTab.h"
#include "UI/panel/FloatingPanelController.h"
#include "UI/panel/PanelView.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <random>
#include <set>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace pomarel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pomarel::bench::ms;
using pomarel::bench::percentile;

namespace {

int samples()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("POMAREL_BENCH_SAMPLES", &ok);
    return ok && n > 0 ? n : 10;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

// Runs the event loop for `duration`.
void idle(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `condition` holds, checking every 5 ms and after
// every `check` call; false when `timeout` passed first.
bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// What reached the program, and when: noted on the threads that see it first.
// Each note also posts a call to the main thread, the anchor: the least time
// anything the main thread does about that evidence could take.
struct Evidence {
    Clock::time_point at;
    QString what; // "hook PermissionRequest", "url input", "session waiting", "codex requestApproval"…
    // Whose it is, as far as the evidence says: "pid:<agent's pid>",
    // "session:<Claude Code session>", "thread:<Codex thread>"; see
    // EvidenceLog::owner.
    QString owner;
    std::optional<Clock::time_point> onMain; // when the posted call ran
    bool passUnderWay = false; // one of the monitor's was, when it was noted
};

class EvidenceLog {
public:
    void add(const QString& what, const QString& owner = {})
    {
        const Clock::time_point at = Clock::now();
        size_t index = 0;
        {
            const std::lock_guard lock(m_mutex);
            index = m_entries.size();
            m_entries.push_back({at, what, owner, std::nullopt, false});
        }
        QMetaObject::invokeMethod(
            qApp,
            [this, index] {
                const Clock::time_point now = Clock::now();
                const std::lock_guard lock(m_mutex);
                m_entries[index].onMain = now;
            },
            Qt::QueuedConnection);
    }
    // Evidence owned by `from` is owned by `to` ("session:<id>" by the pid
    // whose session file names it).
    void alias(const QString& from, const QString& to)
    {
        const std::lock_guard lock(m_mutex);
        m_aliases.insert_or_assign(from, to);
    }
    // The owner `owner` stands for, its aliases followed.
    QString owner(QString owner) const
    {
        const std::lock_guard lock(m_mutex);
        for (int hops = 0; hops < 4; ++hops) {
            const auto found = m_aliases.find(owner);
            if (found == m_aliases.end())
                break;
            owner = found->second;
        }
        return owner;
    }
    // The passes begun so far.
    int passesBegun() const
    {
        const std::lock_guard lock(m_mutex);
        return int(std::count_if(m_passes.cbegin(), m_passes.cend(), [](const auto& pass) { return pass.second; }));
    }
    // The monitor's passes: one began (true) or ended, on the main thread.
    void pass(bool running)
    {
        const Clock::time_point now = Clock::now();
        const std::lock_guard lock(m_mutex);
        m_passes.emplace_back(now, running);
    }

    std::vector<Evidence> since(Clock::time_point from) const
    {
        const std::lock_guard lock(m_mutex);
        std::vector<Evidence> found;
        for (const Evidence& entry : m_entries) {
            if (entry.at < from)
                continue;
            found.push_back(entry);
            bool running = false;
            for (const auto& [at, began] : m_passes)
                if (at <= entry.at)
                    running = began;
            found.back().passUnderWay = running;
        }
        return found;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Evidence> m_entries;
    std::vector<std::pair<Clock::time_point, bool>> m_passes;
    std::map<QString, QString> m_aliases;
};

int listenOn(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof(address.sun_path))
        return -1;
    std::copy(name.cbegin(), name.cend(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    ::unlink(name.constData());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int connectTo(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof(address.sun_path))
        return -1;
    std::copy(name.cbegin(), name.cend(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

// A thread of the bench's own running `loop` until the object goes: `loop`
// polls the descriptor it is given beside its own and returns once that one
// is readable.
class WakeableThread {
public:
    explicit WakeableThread(std::function<void(int wake)> loop)
    {
        if (::pipe2(m_wake, O_CLOEXEC) == 0)
            m_thread = std::thread([this, loop = std::move(loop)] { loop(m_wake[0]); });
    }
    ~WakeableThread()
    {
        if (m_thread.joinable()) {
            const char byte = 0;
            static_cast<void>(::write(m_wake[1], &byte, 1));
            m_thread.join();
        }
        for (const int fd : m_wake)
            if (fd >= 0)
                ::close(fd);
    }
    WakeableThread(const WakeableThread&) = delete;
    WakeableThread& operator=(const WakeableThread&) = delete;

    bool running() const { return m_thread.joinable(); }

private:
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

// A relay on a Unix socket: serves `front`, joins each client to `back` and
// carries bytes both ways on a thread of its own, half-closes passed on.
// `seen` is told of each chunk, on that thread, as it passes (`toServer`: from
// the client), with the end of the chunk before it so that a word split
// between the two is still found.
class SocketTap {
public:
    using Seen = std::function<void(bool toServer, const QByteArray& data)>;

    SocketTap(QString front, QString back, Seen seen)
        : m_back(std::move(back))
        , m_seen(std::move(seen))
    {
        m_listener = listenOn(front);
        if (m_listener >= 0)
            m_thread = std::make_unique<WakeableThread>([this](int wake) { run(wake); });
    }
    ~SocketTap()
    {
        m_thread.reset();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    SocketTap(const SocketTap&) = delete;
    SocketTap& operator=(const SocketTap&) = delete;

    bool serving() const { return m_thread && m_thread->running(); }

private:
    struct Pair {
        int fd[2] = {-1, -1}; // the client, the server
        bool open[2] = {true, true}; // reading from each side
        QByteArray tail[2];
    };

    void run(int wake)
    {
        std::vector<Pair> pairs;
        for (;;) {
            std::vector<pollfd> fds {{wake, POLLIN, 0}, {m_listener, POLLIN, 0}};
            std::vector<std::pair<size_t, int>> sides;
            for (size_t index = 0; index < pairs.size(); ++index)
                for (int side = 0; side < 2; ++side)
                    if (pairs[index].open[side]) {
                        fds.push_back({pairs[index].fd[side], POLLIN, 0});
                        sides.emplace_back(index, side);
                    }
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[0].revents)
                break;
            for (size_t at = 2; at < fds.size(); ++at) {
                if (!fds[at].revents)
                    continue;
                auto [index, side] = sides[at - 2];
                Pair& pair = pairs[index];
                char buffer[65536];
                const ssize_t got = ::recv(pair.fd[side], buffer, sizeof(buffer), 0);
                if (got > 0) {
                    const QByteArray chunk(buffer, got);
                    m_seen(side == 0, pair.tail[side] + chunk);
                    pair.tail[side] = chunk.right(64);
                    if (writeAll(pair.fd[1 - side], buffer, size_t(got)))
                        continue;
                }
                if (got < 0 && errno == EINTR)
                    continue;
                pair.open[side] = false;
                ::shutdown(pair.fd[1 - side], SHUT_WR);
            }
            // Pairs closed both ways go.
            for (auto pair = pairs.begin(); pair != pairs.end();) {
                if (!pair->open[0] && !pair->open[1]) {
                    ::close(pair->fd[0]);
                    ::close(pair->fd[1]);
                    pair = pairs.erase(pair);
                } else {
                    ++pair;
                }
            }
            if (fds[1].revents & POLLIN) {
                const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    const int server = connectTo(m_back);
                    if (server < 0)
                        ::close(client);
                    else {
                        Pair pair;
                        pair.fd[0] = client;
                        pair.fd[1] = server;
                        pairs.push_back(pair);
                    }
                }
            }
        }
        for (const Pair& pair : pairs) {
            ::close(pair.fd[0]);
            ::close(pair.fd[1]);
        }
    }

    QString m_back;
    Seen m_seen;
    int m_listener = -1;
    std::unique_ptr<WakeableThread> m_thread;
};

// Claude Code's session files, watched with inotify on a thread of the
// bench's own: each change of a file's status is noted as "session <status>".
class SessionWatch {
public:
    SessionWatch(const QString& folder, EvidenceLog& log)
        : m_folder(folder)
        , m_log(log)
    {
        QDir().mkpath(folder);
        m_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_fd < 0
            || ::inotify_add_watch(
                   m_fd, QFile::encodeName(folder).constData(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_CREATE)
                < 0)
            return;
        m_thread = std::make_unique<WakeableThread>([this](int wake) { run(wake); });
    }
    ~SessionWatch()
    {
        m_thread.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SessionWatch(const SessionWatch&) = delete;
    SessionWatch& operator=(const SessionWatch&) = delete;

private:
    void run(int wake)
    {
        static const QRegularExpression status(QStringLiteral(R"re("status"\s*:\s*"([a-z_]+)")re"));
        static const QRegularExpression session(QStringLiteral(R"re("sessionId"\s*:\s*"([^"]+)")re"));
        std::map<QString, QString> last;
        for (;;) {
            pollfd fds[2] = {{wake, POLLIN, 0}, {m_fd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[0].revents)
                return;
            alignas(inotify_event) char buffer[8192];
            const ssize_t got = ::read(m_fd, buffer, sizeof(buffer));
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                const QString name = event->len ? QFile::decodeName(event->name) : QString();
                if (!name.endsWith(QLatin1String(".json")))
                    continue;
                QFile file(m_folder + u'/' + name);
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QString text = QString::fromUtf8(file.read(1 << 16));
                const QString owner = QStringLiteral("pid:") + name.chopped(5);
                if (const QRegularExpressionMatch id = session.match(text); id.hasMatch())
                    m_log.alias(QStringLiteral("session:") + id.captured(1), owner);
                const QRegularExpressionMatch match = status.match(text);
                if (!match.hasMatch() || last[name] == match.captured(1))
                    continue;
                last[name] = match.captured(1);
                m_log.add(QStringLiteral("session ") + match.captured(1), owner);
            }
        }
    }

    QString m_folder;
    EvidenceLog& m_log;
    int m_fd = -1;
    std::unique_ptr<WakeableThread> m_thread;
};

// The desktop's notification server as the bench sees it: every notice noted
// with when it was posted.
class NoticeRecorder final : public NotificationServer {
public:
    struct Posted {
        Clock::time_point at;
        QString title;
        QString body;
    };
    using NotificationServer::NotificationServer;
    Permission permission() const override { return Permission::granted; }
    void notify(const Request& request, std::function<void(std::optional<quint32>)> posted) override
    {
        list.push_back({Clock::now(), request.title, request.body});
        posted(quint32(list.size()));
    }
    std::vector<Posted> list;
};

// What outlives the program across a Quit and a new start: the private home
// (HOME, XDG folders, the runtime folder), the evidence noted, the relay in
// front of the hook socket, the watch on Claude Code's session files and the
// notices of the agent event centre as they were posted, with their agent.
struct Host {
    Host()
    {
        qputenv("CODEX_HOME", QFile::encodeName(home.file(QStringLiteral("codex"))));
        QDir().mkpath(home.file(QStringLiteral("codex/app-server-control")));
        // The hook socket's folder, private as the program makes it.
        const QString hooks = QFileInfo(HookSocket::path()).path();
        QDir().mkpath(hooks);
        QFile::setPermissions(hooks, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        hookTap = std::make_unique<SocketTap>(
            HookSocket::path(), hookSocket(), [this](bool toServer, const QByteArray& data) {
                static const QRegularExpression name(QStringLiteral(R"re("hook_event_name"\s*:\s*"([A-Za-z]+)")re"));
                static const QRegularExpression session(QStringLiteral(R"re("session_id"\s*:\s*"([^"]+)")re"));
                if (!toServer)
                    return;
                const QString text = QString::fromUtf8(data);
                const QRegularExpressionMatch match = name.match(text);
                const QRegularExpressionMatch id = session.match(text);
                evidence.add(QStringLiteral("hook ") + (match.hasMatch() ? match.captured(1) : QStringLiteral("?")),
                    id.hasMatch() ? QStringLiteral("session:") + id.captured(1) : QString());
            });
        sessions = std::make_unique<SessionWatch>(home.file(QStringLiteral(".claude/sessions")), evidence);
        if (qEnvironmentVariableIsSet("POMAREL_BENCH_PHONE"))
            pairPhone();
    }

    // A phone paired on a loopback relay, as the pairing page leaves it: the
    // pairing in the Secret Service, the phone online. The bench opens the
    // program's frames as the phone does and keeps each agent's row of the
    // last snapshot.
    struct Phone {
        test::LoopbackRelay relay;
        std::optional<PairRecord> record;
        FrameCodec::LastSeen seen;
        test::LoopbackRelay::Socket* told = nullptr; // the socket told the phone is online
        struct Row {
            QString status;
            std::optional<QString> promptBlock;
        };
        std::map<QString, Row> agents; // by the phone's id
        std::set<QString> blocks; // every prompt block a snapshot gave, for the record
    };
    void pairPhone()
    {
        phone = std::make_unique<Phone>();
        const std::optional<QByteArray> raw = Crypto::randomBytes(PairKeys::rawSize);
        const std::optional<PairKeys> keys = raw ? PairKeys::fromRaw(*raw) : std::nullopt;
        if (!keys) {
            phoneProblem = "no keys for the phone";
            return;
        }
        phone->record = PairRecord {QStringLiteral("pair_bench"), phone->relay.host(), QStringLiteral("mac-token"),
            *keys, QStringLiteral("Bench Phone"), QDateTime::currentDateTimeUtc(), {}, {}};
        DefaultPairingStore store;
        if (!store.saveRecord(*phone->record) || !store.saveCounters(FrameCounters {})) {
            phoneProblem = "the pairing could not be stored: no Secret Service on the session bus";
            return;
        }
        phone->relay.handler = [](const test::LoopbackRelay::Request&) {
            return test::LoopbackRelay::Response {202, "application/json", "{}"};
        };
        phone->relay.onBinary = [this](test::LoopbackRelay::Socket&, const QByteArray& frame) {
            const auto opened = FrameCodec::open(
                frame, phone->record->keys, phone->record->pairID, {FrameChannel::macToPhone}, phone->seen);
            const auto* good = std::get_if<FrameCodec::Opened>(&opened);
            const std::optional<RelayMessage> message = good ? RelayMessage::decode(good->plaintext) : std::nullopt;
            const auto* snapshot = message ? message->get<RelayMessage::Snapshot>() : nullptr;
            if (!snapshot)
                return;
            phone->agents.clear();
            for (const RelayMessage::Agent& agent : snapshot->agents) {
                phone->agents[agent.id] = {agent.status, agent.promptBlock};
                phone->blocks.insert(agent.promptBlock.value_or(QStringLiteral("none")));
            }
        };
    }
    // Tells the phone's side of a newly opened socket that the phone is
    // online, as the relay does.
    void phoneOnline()
    {
        test::LoopbackRelay::Socket* socket = phone ? phone->relay.socket() : nullptr;
        if (!socket || socket == phone->told || !socket->socket || !socket->socket->isValid())
            return;
        phone->told = socket;
        phone->seen.clear();
        socket->socket->sendTextMessage(QStringLiteral(R"({"relay":"peer","online":true})"));
    }
    // Where the program serves its hook socket, behind the relay.
    QString hookSocket() const { return home.file(QStringLiteral("hooks-behind.sock")); }

    struct Notice {
        Clock::time_point at;
        AgentEventCenter::Notice notice;
    };

    // Before anything else: HOME, XDG folders and the runtime folder.
    test::TempHome home;
    EvidenceLog evidence;
    std::unique_ptr<SocketTap> hookTap;
    std::unique_ptr<SessionWatch> sessions;
    std::vector<Notice> notices;
    std::unique_ptr<Phone> phone;
    std::string phoneProblem;
};

// The program, assembled in this process as its entry assembles it, in the
// host's home: the URL hand-over served, the hook socket behind the host's
// relay, the notices recorded. Ended as the program quits (its hand-over
// written, then torn down), and can be made again in the same home.
class Program {
public:
    explicit Program(Host& host)
        : home(host.home)
        , evidence(host.evidence)
    {
        m_instance = std::make_unique<SingleInstance>(SingleInstance::defaultFolder());
        if (m_instance->start({}) != SingleInstance::Role::Primary
            || !m_instance->serve([this](const QStringList& received, qint32 sender) {
                   static const QRegularExpression kind(QStringLiteral("[?&]e=([a-z_]+)"));
                   static const QRegularExpression pid(QStringLiteral("[?&]pid=([0-9]+)"));
                   for (const QString& url : received)
                       evidence.add(QStringLiteral("url ") + kind.match(url).captured(1),
                           QStringLiteral("pid:") + pid.match(url).captured(1));
                   return AgentEventURL::fromTheirAgents(received, ProcessTable::chainOf(sender).pids());
               })) {
            problem = "the URL hand-over could not be served";
            return;
        }

        m_app = std::make_unique<PomarelApp>();
        AppDelegate& delegate = m_app->delegate();
        AppDelegate::Launch& launch = delegate.launch();
        launch.notificationServer = [this] {
            auto server = std::make_unique<NoticeRecorder>();
            notices = server.get();
            return server;
        };
        launch.askNotificationPermission = [] {};
        launch.watchWake = [](QObject*, std::function<void()>) {};
        launch.hookSocketPath = host.hookSocket();
        launch.registerHotKey
            = [](const HotKeyCombo& combo, HotKey::Action action) { return HotKey::create(combo, std::move(action)); };
        launch.beep = [] {};
        AppSettings& settings = delegate.settings();
        settings.setNotifyEnabled(true);
        settings.setNotifyMinWorkSec(0);
        settings.setHotKeyEnabled(false);
        settings.setJumpHotKeyEnabled(false);
        // What a user with a paired phone switches on.
        settings.setMobileRepliesEnabled(true);
        settings.setMobilePromptsEnabled(true);

        // Whether a pass is under way, from the monitor's first one on.
        QObject::connect(&delegate.monitor(), &PortMonitor::isRefreshingChanged, &delegate,
            [this] { evidence.pass(m_passUnderWay = !m_passUnderWay); });

        QObject::connect(m_instance.get(), &SingleInstance::received, &delegate,
            [&delegate](const QStringList& urls) { delegate.openUrls(urls); });
        MenuBarExtra& extra = m_app->menuBarExtra();
        QObject::connect(
            &extra, &MenuBarExtra::shown, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); },
            Qt::SingleShotConnection);
        m_app->panels().install(extra);
        extra.show();
        if (!runUntil([&] { return delegate.hookServer() != nullptr && notices != nullptr; }, 20s)) {
            problem = "the program did not launch";
            return;
        }
        if (!host.hookTap->serving())
            problem = "the hook socket's relay could not be served";
        // The agent event centre's notices, with the agent each is for.
        AgentEventCenter& events = delegate.monitor().events();
        events.post = [&host, post = std::move(events.post)](const AgentEventCenter::Notice& notice) {
            host.notices.push_back({Clock::now(), notice});
            post(notice);
        };
    }
    ~Program()
    {
        if (!m_app)
            return;
        // As the program quits: its hand-over written, then everything torn
        // down; the panel's window goes with the process.
        m_app->delegate().applicationWillTerminate();
        m_app.reset();
        FloatingPanelController::shared().discard();
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    PortMonitor& monitor() const { return m_app->delegate().monitor(); }
    MenuBarExtra& tray() const { return m_app->menuBarExtra(); }
    MobileBridge& bridge() const { return m_app->delegate().bridge(); }

    // Shows the panel (the floating window, on its Agents tab: this bench
    // runs with no tray host, where a tray would hang its panel) or hides
    // it; whether the monitor then sees it as asked.
    bool showPanel(bool shown)
    {
        FloatingPanelController& floating = FloatingPanelController::shared();
        if (shown) {
            floating.show();
            if (floating.panel())
                floating.panel()->setTab(PanelTab::agents);
        } else if (floating.window()) {
            floating.window()->hide();
        }
        return runUntil([&] { return monitor().isPanelVisible() == shown; }, 5s);
    }
    // The Agents tab's view of `member` shows it waiting (panel shown only).
    std::optional<bool> cardWaits(const AgentController::Member& member) const
    {
        QWidget* window = FloatingPanelController::shared().window();
        if (!window || !window->isVisible())
            return std::nullopt;
        const auto* tab = window->findChild<AgentsTab*>();
        const AgentRowView* view = tab ? tab->rowView(member) : nullptr;
        return view && view->agent().status == AgentStatus::waiting;
    }

    test::TempHome& home;
    EvidenceLog& evidence;
    NoticeRecorder* notices = nullptr;
    std::string problem;

private:
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<PomarelApp> m_app;
    bool m_passUnderWay = false;
};

// Made once, on first use, and ended before the application object: the
// agents first, then the program, then its host.
std::unique_ptr<Host> host;
std::unique_ptr<Program> shared;

Program& program()
{
    if (!host)
        host = std::make_unique<Host>();
    if (!shared)
        shared = std::make_unique<Program>(*host);
    return *shared;
}

// One wait, from its first evidence to its end everywhere.
struct Sample {
    std::optional<Clock::time_point> evidence; // first sign of the wait
    QString evidenceSource;
    std::optional<Clock::time_point> evidenceOnMain; // the anchor's call for it
    bool evidenceInPass = false; // a pass was under way when it reached the main thread
    std::map<QString, Clock::time_point> shown; // per surface
    std::optional<Clock::time_point> answered; // the key, the client's answer
    std::optional<Clock::time_point> endEvidence; // first sign of its end
    QString endSource;
    std::optional<Clock::time_point> endEvidenceOnMain;
    bool endInPass = false;
    QStringList notices; // posted for it
    std::map<QString, Clock::time_point> ended; // per surface
    QStringList sources; // every evidence with its lag, for the record
};

// The notices posted since `from` other than a finished turn's.
QStringList waitNotices(const Program& app, Clock::time_point from)
{
    QStringList texts;
    for (const NoticeRecorder::Posted& posted : app.notices->list)
        if (posted.at >= from && !posted.body.startsWith(QStringLiteral("Done")))
            texts.append(posted.title + QStringLiteral(": ") + posted.body);
    return texts;
}

// The surfaces of `member`'s wait, read now: row, tray, card (panel shown)
// and notice (posted since `from`).
std::map<QString, bool> surfaces(Program& app, const AgentController::Member& member, Clock::time_point from)
{
    std::map<QString, bool> shows;
    bool row = false;
    for (const AgentRow& agent : app.monitor().agents())
        if (agent.member() == member)
            row = agent.status == AgentStatus::waiting;
    shows[QStringLiteral("row")] = row;
    // What the Agents tab plans its list from (statuses a pass decides from
    // CPU are held there a while).
    bool displayed = false;
    for (const AgentRow& agent : app.monitor().displayedAgents())
        if (agent.member() == member)
            displayed = agent.status == AgentStatus::waiting;
    shows[QStringLiteral("displayed")] = displayed;
    shows[QStringLiteral("tray")] = app.tray().badge().waiting > 0;
    if (const std::optional<bool> card = app.cardWaits(member))
        shows[QStringLiteral("card")] = *card;
    shows[QStringLiteral("notice")] = !waitNotices(app, from).isEmpty();
    return shows;
}

// Follows the surfaces until each one shows the wait (`waits`) or not, noting
// when each first did; the notice counts only for a shown wait, and is given
// up 2 s after everything else showed (none may come). False when some other
// surface did not follow within `timeout`.
bool follow(Program& app, const AgentController::Member& member, Clock::time_point from, bool waits,
    std::map<QString, Clock::time_point>& at, std::chrono::milliseconds timeout)
{
    std::optional<Clock::time_point> allButNotice;
    const auto check = [&] {
        bool all = true;
        bool notice = !waits;
        for (const auto& [surface, shows] : surfaces(app, member, from)) {
            const bool isNotice = surface == QLatin1String("notice");
            if (isNotice && !waits)
                continue;
            if (shows == waits)
                at.try_emplace(surface, Clock::now());
            else if (isNotice)
                continue;
            else
                all = false;
            notice = notice || isNotice;
        }
        if (all && !allButNotice)
            allButNotice = Clock::now();
        return all && (notice || Clock::now() - *allButNotice > 2s);
    };
    QObject context;
    QObject::connect(&app.monitor(), &PortMonitor::agentsChanged, &context, check);
    QObject::connect(&app.monitor(), &PortMonitor::waitsChanged, &context, check);
    return runUntil(check, timeout);
}

void note(Sample& sample, const std::vector<Evidence>& found, Clock::time_point after,
    const std::function<bool(const QString&)>& isWait, const std::function<bool(const QString&)>& isEnd)
{
    for (const Evidence& entry : found) {
        if (!sample.answered || entry.at < *sample.answered) {
            if (isWait(entry.what) && !sample.evidence) {
                sample.evidence = entry.at;
                sample.evidenceSource = entry.what;
                sample.evidenceOnMain = entry.onMain;
                sample.evidenceInPass = entry.passUnderWay;
            }
        } else if (entry.at >= *sample.answered && isEnd(entry.what) && !sample.endEvidence) {
            sample.endEvidence = entry.at;
            sample.endSource = entry.what;
            sample.endEvidenceOnMain = entry.onMain;
            sample.endInPass = entry.passUnderWay;
        }
        sample.sources.append(QStringLiteral("%1 %2").arg(entry.what).arg(ms(entry.at - after), 0, 'f', 0));
    }
}

void report(benchmark::State& state, const char* agent, bool panelShown, const std::vector<Sample>& taken, int lost)
{
    // A figure from evidence reaching the program is held to 250 ms; one from
    // the answer also counts the agent's own time before it tells anything.
    const auto figure = [&](const QString& label,
                            const std::function<std::optional<double>(const Sample&)>& of) -> std::optional<double> {
        std::vector<double> values;
        for (const Sample& sample : taken)
            if (const std::optional<double> value = of(sample))
                values.push_back(*value);
        if (values.empty())
            return std::nullopt;
        const double p50 = percentile(values, 50);
        const double p90 = percentile(values, 90);
        std::printf("  %-34s p50 %7.1f ms  p90 %7.1f ms  max %7.1f ms  (n=%zu)%s\n", label.toUtf8().constData(), p50,
            p90, *std::max_element(values.begin(), values.end()), values.size(),
            p90 > 250 && !label.startsWith(QStringLiteral("answer")) && !label.startsWith(QStringLiteral("anchor"))
                ? "  over 250 ms"
                : "");
        QString counter = label.trimmed();
        counter.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
        state.counters[(counter + QStringLiteral("_p50ms")).toStdString()] = p50;
        return p50;
    };
    std::printf("\n%s, panel %s: %zu waits (%d lost), load %s\n", agent, panelShown ? "shown" : "hidden", taken.size(),
        lost, loadAverage().toUtf8().constData());
    const QStringList shownSurfaces {QStringLiteral("row"), QStringLiteral("tray"), QStringLiteral("displayed"),
        QStringLiteral("card"), QStringLiteral("phone"), QStringLiteral("notice")};
    for (const QString& surface : shownSurfaces)
        figure(QStringLiteral("evidence to shown: ") + surface, [&](const Sample& sample) -> std::optional<double> {
            const auto at = sample.shown.find(surface);
            if (!sample.evidence || at == sample.shown.end())
                return std::nullopt;
            return ms(at->second - *sample.evidence);
        });
    for (const QString& surface : {QStringLiteral("row"), QStringLiteral("tray"), QStringLiteral("displayed"),
             QStringLiteral("card"), QStringLiteral("phone"), QStringLiteral("in_dialog")})
        figure(QStringLiteral("end evidence to ended: ") + surface, [&](const Sample& sample) -> std::optional<double> {
            const auto at = sample.ended.find(surface);
            if (!sample.endEvidence || at == sample.ended.end())
                return std::nullopt;
            return ms(at->second - *sample.endEvidence);
        });
    const auto lastOf = [](const std::map<QString, Clock::time_point>& at) {
        std::optional<Clock::time_point> last;
        for (const auto& [surface, when] : at)
            last = std::max(last.value_or(when), when);
        return last;
    };
    const std::optional<double> shownEverywhere
        = figure(QStringLiteral("evidence to shown everywhere"), [&](const Sample& sample) -> std::optional<double> {
              const std::optional<Clock::time_point> last = lastOf(sample.shown);
              if (!sample.evidence || !last)
                  return std::nullopt;
              return ms(*last - *sample.evidence);
          });
    const std::optional<double> endedEverywhere = figure(
        QStringLiteral("end evidence to ended everywhere"), [&](const Sample& sample) -> std::optional<double> {
            const std::optional<Clock::time_point> last = lastOf(sample.ended);
            if (!sample.endEvidence || !last)
                return std::nullopt;
            return ms(*last - *sample.endEvidence);
        });
    // Where the time goes: evidence that came while a pass was under way
    // waits for that pass.
    for (const bool inPass : {true, false}) {
        const QString when = inPass ? QStringLiteral(" (pass under way)") : QStringLiteral(" (no pass)");
        figure(QStringLiteral("  shown everywhere") + when, [&](const Sample& sample) -> std::optional<double> {
            const std::optional<Clock::time_point> last = lastOf(sample.shown);
            if (!sample.evidence || !last || sample.evidenceInPass != inPass)
                return std::nullopt;
            return ms(*last - *sample.evidence);
        });
        figure(QStringLiteral("  ended everywhere") + when, [&](const Sample& sample) -> std::optional<double> {
            const std::optional<Clock::time_point> last = lastOf(sample.ended);
            if (!sample.endEvidence || !last || sample.endInPass != inPass)
                return std::nullopt;
            return ms(*last - *sample.endEvidence);
        });
    }
    const std::optional<double> anchor
        = figure(QStringLiteral("anchor: evidence to main thread"), [](const Sample& sample) -> std::optional<double> {
              if (!sample.evidence || !sample.evidenceOnMain)
                  return std::nullopt;
              return ms(*sample.evidenceOnMain - *sample.evidence);
          });
    const std::optional<double> endAnchor = figure(
        QStringLiteral("anchor: end evidence to main thread"), [](const Sample& sample) -> std::optional<double> {
            if (!sample.endEvidence || !sample.endEvidenceOnMain)
                return std::nullopt;
            return ms(*sample.endEvidenceOnMain - *sample.endEvidence);
        });
    if (shownEverywhere && anchor && endedEverywhere && endAnchor)
        std::printf("  medians against the anchor: shown %.1f×, ended %.1f×\n",
            *shownEverywhere / std::max(*anchor, 0.01), *endedEverywhere / std::max(*endAnchor, 0.01));
    figure(QStringLiteral("answer to ended everywhere"), [](const Sample& sample) -> std::optional<double> {
        if (!sample.answered || sample.ended.empty())
            return std::nullopt;
        Clock::time_point last = *sample.answered;
        for (const auto& [surface, at] : sample.ended)
            last = std::max(last, at);
        return ms(last - *sample.answered);
    });
    figure(QStringLiteral("answer to end evidence"), [](const Sample& sample) -> std::optional<double> {
        if (!sample.answered || !sample.endEvidence)
            return std::nullopt;
        return ms(*sample.endEvidence - *sample.answered);
    });
    const auto announced
        = std::count_if(taken.cbegin(), taken.cend(), [](const Sample& sample) { return !sample.notices.isEmpty(); });
    const auto twice
        = std::count_if(taken.cbegin(), taken.cend(), [](const Sample& sample) { return sample.notices.size() > 1; });
    std::printf("  announced: %ld of %zu waits (%ld more than once)\n", long(announced), taken.size(), long(twice));
    std::map<QString, int> firstSigns;
    std::map<QString, int> endSigns;
    for (const Sample& sample : taken) {
        ++firstSigns[sample.evidenceSource];
        ++endSigns[sample.endSource];
    }
    QStringList first;
    for (const auto& [what, count] : firstSigns)
        first.append(QStringLiteral("%1 ×%2").arg(what.isEmpty() ? QStringLiteral("none") : what).arg(count));
    QStringList ends;
    for (const auto& [what, count] : endSigns)
        ends.append(QStringLiteral("%1 ×%2").arg(what.isEmpty() ? QStringLiteral("none") : what).arg(count));
    std::printf("  first evidence: %s; first end evidence: %s\n", first.join(QStringLiteral(", ")).toUtf8().constData(),
        ends.join(QStringLiteral(", ")).toUtf8().constData());
    if (qEnvironmentVariableIsSet("POMAREL_BENCH_VERBOSE"))
        for (const Sample& sample : taken)
            std::printf("    %s; notices: %s\n", sample.sources.join(QStringLiteral(" | ")).toUtf8().constData(),
                sample.notices.join(QStringLiteral(" | ")).toUtf8().constData());
    state.counters["waits"] = double(taken.size());
    state.counters["lost"] = lost;
}

// One case: waits asked by `ask` one after the other, each answered once it
// showed, with the panel shown or hidden as the case says. `isWait` and
// `isEnd` pick the evidence of a wait and of its end.
struct Turn {
    // Answers the wait once it can; when it did, or nothing.
    std::function<std::optional<Clock::time_point>()> answer;
    // Lets the turn finish before the next one.
    std::function<void()> settle;
};

void measure(benchmark::State& state, const char* agent, const std::string& problem,
    const std::optional<AgentController::Member>& asking, const std::function<bool(const QString&)>& isWait,
    const std::function<bool(const QString&)>& isEnd, const std::function<Turn()>& ask)
{
    const bool panelShown = state.range(0) != 0;
    if (!problem.empty()) {
        std::printf("%s, panel %s: skipped: %s\n", agent, panelShown ? "shown" : "hidden", problem.c_str());
        state.SkipWithError(problem.c_str());
        return;
    }
    Program& app = program();
    const AgentController::Member member = *asking;
    if (!app.showPanel(panelShown)) {
        state.SkipWithError("the panel could not be shown or hidden");
        return;
    }
    std::vector<Sample> taken;
    int lost = 0;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(600, 1500);
    for (auto _ : state) {
        for (int n = 0; n < samples(); ++n) {
            // The agent at rest, with nothing shown.
            runUntil(
                [&] {
                    const auto now = surfaces(app, member, Clock::now());
                    return !now.at(QStringLiteral("row")) && !now.at(QStringLiteral("tray"));
                },
                20s);
            const Clock::time_point from = Clock::now();
            const Turn turn = ask();
            Sample sample;
            if (!follow(app, member, from, true, sample.shown, 45s))
                ++lost;
            // The user reads what it asks, then answers.
            idle(std::chrono::milliseconds(pause(random)));
            sample.answered = turn.answer();
            if (!sample.answered) {
                ++lost;
                continue;
            }
            if (!follow(app, member, *sample.answered, false, sample.ended, 30s))
                ++lost;
            turn.settle();
            note(sample, app.evidence.since(from), from, isWait, isEnd);
            sample.notices = waitNotices(app, from);
            if (sample.evidence)
                taken.push_back(sample);
            else
                ++lost;
        }
    }
    report(state, agent, panelShown, taken, lost);
}

// The agent `pid` once the program lists it as `fits` says (within a minute).
std::optional<AgentController::Member> listed(
    Program& app, qint32 pid, const std::function<bool(const AgentRow&)>& fits)
{
    std::optional<AgentController::Member> member;
    runUntil(
        [&] {
            for (const AgentRow& agent : app.monitor().agents())
                if (agent.pid == pid && fits(agent))
                    member = agent.member();
            return member.has_value();
        },
        60s);
    return member;
}

// What a rig needs before its agent can start: the agent's CLI (`installed`)
// and the program running; empty when both are there, else why not.
std::string prerequisites(const test::NpmTool::ForTest& installed)
{
    if (installed.program.isEmpty())
        return installed.skipReason;
    return program().problem;
}

// ---- Claude Code -----------------------------------------------------------

// Pomarel's hooks for Claude Code in the program's home, as the settings page
// installs them, run by the built program; empty when they are in, else why
// not.
std::string installClaudeHooks(Program& app)
{
    const std::optional<AgentEventURL::Hook> row = test::ClaudeCodeAgent::programHooks();
    if (!row || HookInstaller::apply(*row, app.home.path()))
        return "Pomarel's hooks could not be installed for Claude Code";
    return {};
}

// A Claude Code session the program lists with its session file.
std::optional<AgentController::Member> listedClaude(Program& app, const test::ClaudeCodeSession& claude)
{
    return listed(app, claude.pid().value_or(0),
        [](const AgentRow& agent) { return agent.statusSource == AgentStatusSource::claude; });
}

struct ClaudeRig {
    std::unique_ptr<test::ClaudeCodeModelServer> model;
    std::unique_ptr<test::ClaudeCodeSession> claude;
    std::optional<AgentController::Member> member;
    QString work;
    std::string problem;
    int turn = 0;
};

std::unique_ptr<ClaudeRig> claudeRig;

ClaudeRig& claudeAgent()
{
    if (claudeRig)
        return *claudeRig;
    claudeRig = std::make_unique<ClaudeRig>();
    ClaudeRig& made = *claudeRig;
    const test::ClaudeCodeAgent::ForTest installed = test::ClaudeCodeAgent::installForTest();
    if (made.problem = prerequisites(installed); !made.problem.empty())
        return made;
    Program& app = program();
    made.work = app.home.file(QStringLiteral("orchard"));
    QDir().mkpath(made.work);
    if (made.problem = installClaudeHooks(app); !made.problem.empty())
        return made;
    made.model = test::ClaudeCodeModelServer::askingEveryTurn(
        QStringLiteral("touch ") + ShellQuote::word(made.work + QStringLiteral("/made-{n}")));
    if (!made.model->port()) {
        made.problem = "the model server did not start: " + made.model->errors().toStdString();
        return made;
    }
    made.claude = std::make_unique<test::ClaudeCodeSession>(
        installed.program, app.home.path(), made.work, made.model->baseURL());
    if (!made.claude->pid() || !made.claude->waitUntilReady(30s)) {
        made.problem = "claude did not show its prompt";
        return made;
    }
    made.member = listedClaude(app, *made.claude);
    if (!made.member)
        made.problem = "claude was never listed with its session";
    return made;
}

// Types `prompt` into claude's prompt and sends it, the way a user types.
void sendPrompt(const test::ClaudeCodeSession& claude, const QString& prompt)
{
    claude.type(prompt);
    idle(500ms);
    claude.press(QStringLiteral("Enter"));
}

// Presses `key` in a tmux pane without holding the main thread for tmux;
// when it was pressed.
Clock::time_point pressInPane(const QString& socket, const QString& pane, const QString& key)
{
    const Clock::time_point at = Clock::now();
    QProcess::startDetached(QStringLiteral("tmux"),
        {QStringLiteral("-S"), socket, QStringLiteral("send-keys"), QStringLiteral("-t"), pane, key});
    return at;
}

// Claude Code's permission dialog, as its pane shows it.
const QString claudeDialog = QStringLiteral("Do you want to proceed?");

void ClaudeCodeDialog(benchmark::State& state)
{
    ClaudeRig& rig = claudeAgent();
    const auto isWait = [](const QString& what) {
        return what == QLatin1String("hook PermissionRequest") || what == QLatin1String("url input")
            || what == QLatin1String("session waiting");
    };
    const auto isEnd = [](const QString& what) {
        return what.startsWith(QLatin1String("url ")) || what.startsWith(QLatin1String("hook "))
            || (what.startsWith(QLatin1String("session ")) && what != QLatin1String("session waiting"));
    };
    measure(state, "Claude Code permission dialog", rig.problem, rig.member, isWait, isEnd, [&rig]() -> Turn {
        test::ClaudeCodeSession& claude = *rig.claude;
        sendPrompt(claude, QStringLiteral("Make file %1").arg(++rig.turn));
        const auto answer = [&claude]() -> std::optional<Clock::time_point> {
            if (!runUntil([&] { return claude.screen().contains(claudeDialog); }, 20s))
                return std::nullopt;
            // Yes.
            return pressInPane(claude.socket(), QStringLiteral("claude"), QStringLiteral("Enter"));
        };
        // The turn's last hooks and session writes come in before the next.
        return {answer, [] { idle(1500ms); }};
    });
}

// ---- Codex -----------------------------------------------------------------

// The real Codex app server, offline, with `model` as its model API, in
// `codexHome` and working in `work`; the program's client reaches it through
// a relay at the path it looks for (CODEX_HOME), which notes what the server
// says, with the thread it is about.
struct CodexServing {
    std::unique_ptr<test::CodexModelServer> model;
    std::unique_ptr<test::CodexAppServerProcess> server;
    std::unique_ptr<SocketTap> tap;
};

std::string serveCodex(CodexServing& serving, const QString& codex, const QString& codexHome, const QString& work,
    std::unique_ptr<test::CodexModelServer> model)
{
    Program& app = program();
    serving.model = std::move(model);
    serving.server = std::make_unique<test::CodexAppServerProcess>(codex, codexHome, serving.model->baseURL(), work);
    if (!serving.model->port() || !serving.server->waitUntilListening(30s))
        return "the Codex app server did not listen";
    serving.tap
        = std::make_unique<SocketTap>(app.home.file(QStringLiteral("codex/app-server-control/app-server-control.sock")),
            serving.server->socket(), [&evidence = app.evidence](bool toServer, const QByteArray& data) {
                static const QRegularExpression thread(QStringLiteral(R"re("threadId"\s*:\s*"([^"]+)")re"));
                if (toServer)
                    return;
                const QRegularExpressionMatch id = thread.match(QString::fromUtf8(data));
                const QString owner = id.hasMatch() ? QStringLiteral("thread:") + id.captured(1) : QString();
                if (data.contains("requestApproval"))
                    evidence.add(QStringLiteral("codex requestApproval"), owner);
                else if (data.contains("waitingOnApproval"))
                    evidence.add(QStringLiteral("codex waitingOnApproval"), owner);
                else if (data.contains("serverRequest/resolved"))
                    evidence.add(QStringLiteral("codex resolved"), owner);
                else
                    evidence.add(QStringLiteral("codex message"), owner);
            });
    if (!serving.tap->serving())
        return "the Codex relay did not start";
    return {};
}

struct CodexRig {
    QTemporaryDir codexHome {QDir::tempPath() + QStringLiteral("/cx-XXXXXX")};
    QString work;
    CodexServing serving;
    std::unique_ptr<test::SpawnedGroup> terminal;
    std::optional<AgentController::Member> member;
    std::string problem;
};

std::unique_ptr<CodexRig> codexRig;

CodexRig& codexAgent()
{
    if (codexRig)
        return *codexRig;
    codexRig = std::make_unique<CodexRig>();
    CodexRig& rig = *codexRig;
    const test::NpmTool::ForTest installed = test::CodexOffline::installForTest();
    if (rig.problem = prerequisites(installed); !rig.problem.empty())
        return rig;
    Program& app = program();
    QDir(rig.codexHome.path()).mkdir(QStringLiteral("work"));
    rig.work = QDir(rig.codexHome.filePath(QStringLiteral("work"))).canonicalPath();
    if (rig.problem = serveCodex(rig.serving, installed.program, rig.codexHome.path(), rig.work,
            std::make_unique<test::CodexModelServer>(QStringLiteral("echo approved")));
        !rig.problem.empty())
        return rig;
    rig.terminal = test::CodexOffline::startTerminalStandIn(app.home.file(QStringLiteral("codex-bin")), rig.work);
    if (!rig.terminal || !rig.terminal->started()) {
        rig.problem = "the terminal's stand-in did not start";
        return rig;
    }
    rig.member = listed(app, rig.terminal->pid(), [](const AgentRow& agent) { return agent.kind == AgentKind::codex; });
    if (!rig.member)
        rig.problem = "the Codex terminal was never listed";
    return rig;
}

void CodexApproval(benchmark::State& state)
{
    CodexRig& rig = codexAgent();
    const auto isWait = [](const QString& what) {
        return what == QLatin1String("codex requestApproval") || what == QLatin1String("codex waitingOnApproval");
    };
    const auto isEnd = [](const QString& what) {
        return what.startsWith(QLatin1String("codex ")) && !what.startsWith(QLatin1String("codex client "));
    };
    measure(state, "Codex approval", rig.problem, rig.member, isWait, isEnd, [&rig]() -> Turn {
        // The terminal UI's part: a thread and a turn that asks, answered
        // when the bench says.
        test::CodexDriver::Options options;
        options.acceptOnCall = true;
        const auto driver = std::make_shared<test::CodexDriver>(
            rig.serving.server->socket(), rig.work, QStringLiteral("run it"), options);
        const auto answer = [driver]() -> std::optional<Clock::time_point> {
            if (!driver->waitForLine(QStringLiteral("request item/commandExecution/requestApproval"), 20s))
                return std::nullopt;
            const Clock::time_point at = Clock::now();
            driver->acceptOne();
            return at;
        };
        return {answer, [driver] {
                    driver->waitForLine(QStringLiteral("done"), 20s);
                    idle(1000ms);
                }};
    });
}

// ---- A user's session --------------------------------------------------------
//
// With POMAREL_BENCH_SCENARIO_MINUTES=<m> the bench runs, instead of the cases
// above, a session of that many minutes as a user lives it: two Claude Code
// CLIs (one started by `exec claude` in a shell the program already saw, with
// the panel hidden) and two Codex terminal UIs in one folder on one app server
// (one attached with --remote, one plain), each asked in turn: a first ask
// answered fast, and a second coming 4–8 s after that answer; every answer
// typed in the agent's terminal; the panel hidden and shown by turns; and
// twice, with every agent's wait open, the program quits as it quits (its
// hand-over written, then torn down) and starts anew in the same home. It
// prints, per agent: its waits, the notices it got, those later than 250 ms
// after the wait's first evidence, the waits not yet ended everywhere 250 ms
// after their end evidence, and the figures of the cases above for its waits.

int scenarioMinutes()
{
    bool ok = false;
    const int minutes = qEnvironmentVariableIntValue("POMAREL_BENCH_SCENARIO_MINUTES", &ok);
    return ok && minutes > 0 ? minutes : 0;
}

// One agent of the session, driven through its terminal.
struct Actor {
    QString name;
    QString dialog; // what its screen shows while it asks
    std::function<QString()> screen;
    // Sends a prompt that makes the agent ask; false when it was not taken.
    std::function<bool(const QString&)> prompt;
    // Says yes in the terminal; when.
    std::function<Clock::time_point()> answer;
    std::function<bool(const QString&)> isWait;
    std::function<bool(const QString&)> isEnd;
    qint32 pid = 0;
    std::optional<AgentController::Member> member;
    QString owner; // its evidence's owner
    bool open = false; // asked and not yet answered
    std::chrono::milliseconds askTakes {3000}; // from the prompt to the dialog, as last seen
    std::optional<double> listedAfterExec; // ms
    std::vector<double> shownAgain; // ms from a new start to its open wait shown
};

// What the program showed of one agent from a moment on.
struct Look {
    Clock::time_point at;
    bool row = false;
    bool displayed = false;
    std::optional<bool> card;
    int tray = 0; // the tray's count of waits
    int othersOpen = 0; // other agents asked and not yet answered
    bool open = false; // this agent asked and was not yet answered
    bool phone = false; // the paired phone's row says "waiting"
    bool inDialog = false; // the phone's row says a prompt would meet a dialog
    bool same(const Look& other) const
    {
        return row == other.row && displayed == other.displayed && card == other.card && tray == other.tray
            && othersOpen == other.othersOpen && open == other.open && phone == other.phone
            && inDialog == other.inDialog;
    }
};

struct ScenarioWait {
    size_t actor = 0;
    Clock::time_point asked;
    std::optional<Clock::time_point> seen; // the dialog on the agent's screen
    std::optional<Clock::time_point> answered;
    bool panelShown = false;
    bool acrossRestart = false;
    std::optional<Clock::time_point> firstAnswered; // a second ask: when the first was answered
};

// The first moment in [from, until) at which `holds` is true of what
// `looks` show; the look in effect at `from` counts from `from`.
std::optional<Clock::time_point> firstAt(const std::vector<Look>& looks, Clock::time_point from,
    Clock::time_point until, const std::function<bool(const Look&)>& holds)
{
    auto at = std::upper_bound(
        looks.begin(), looks.end(), from, [](Clock::time_point time, const Look& look) { return time < look.at; });
    if (at != looks.begin() && holds(*std::prev(at)))
        return from;
    for (; at != looks.end() && at->at < until; ++at)
        if (holds(*at))
            return at->at;
    return std::nullopt;
}

class Session {
public:
    void run(benchmark::State& state);

private:
    std::string setUp();
    void sample();
    size_t ask(Actor& actor, bool acrossRestart = false);
    void answer(ScenarioWait& wait);
    void settle(Actor& actor);
    void pair(Actor& actor);
    void restartWithWaitsOpen();
    void summarize(benchmark::State& state);
    bool panelShown() const { return m_panelShown; }

    std::vector<Actor> m_actors;
    std::vector<std::vector<Look>> m_looks; // per actor
    std::vector<ScenarioWait> m_waits;
    std::vector<std::pair<Clock::time_point, QString>> m_quits; // "quit", "started"
    std::unique_ptr<test::ClaudeCodeModelServer> m_claudeModel;
    std::vector<std::unique_ptr<test::ClaudeCodeSession>> m_claudes;
    QTemporaryDir m_codexHome {QDir::tempPath() + QStringLiteral("/cx-XXXXXX")};
    CodexServing m_codex;
    std::unique_ptr<test::TmuxServer> m_tmux;
    bool m_panelShown = false;
    int m_turn = 0;
    int m_restarts = 0;
    std::mt19937 m_random {66};
    Clock::time_point m_began;
    Clock::time_point m_ended;
    QString m_versions;
};

std::string Session::setUp()
{
    const test::ClaudeCodeAgent::ForTest claude = test::ClaudeCodeAgent::installForTest();
    const test::NpmTool::ForTest codex = test::CodexOffline::installForTest();
    if (std::string problem = prerequisites(claude); !problem.empty())
        return problem;
    if (std::string problem = prerequisites(codex); !problem.empty())
        return problem;
    Program& app = program();
    if (!host->phoneProblem.empty())
        return host->phoneProblem;
    if (!app.showPanel(false))
        return "the panel could not be hidden";
    if (std::string problem = installClaudeHooks(app); !problem.empty())
        return problem;
    for (const QString& cli : {claude.program, codex.program}) {
        QProcess version;
        version.start(cli, {QStringLiteral("--version")});
        version.waitForFinished(30'000);
        m_versions += QString::fromUtf8(version.readAllStandardOutput()).trimmed() + QStringLiteral("; ");
    }

    const auto claudeActor = [](const QString& name, test::ClaudeCodeSession& session) {
        Actor actor;
        actor.name = name;
        actor.dialog = claudeDialog;
        actor.screen = [&session] { return session.screen(); };
        actor.prompt = [&session](const QString& text) {
            sendPrompt(session, text);
            return true;
        };
        actor.answer
            = [&session] { return pressInPane(session.socket(), QStringLiteral("claude"), QStringLiteral("Enter")); };
        actor.isWait = [](const QString& what) {
            return what == QLatin1String("hook PermissionRequest") || what == QLatin1String("url input")
                || what == QLatin1String("session waiting");
        };
        // Not the dialog's own late word (the Notification hook, its URL).
        actor.isEnd = [](const QString& what) {
            return (what.startsWith(QLatin1String("url ")) && what != QLatin1String("url input"))
                || (what.startsWith(QLatin1String("hook ")) && what != QLatin1String("hook PermissionRequest")
                    && what != QLatin1String("hook Notification"))
                || (what.startsWith(QLatin1String("session ")) && what != QLatin1String("session waiting"));
        };
        actor.pid = session.pid().value_or(0);
        actor.owner = QStringLiteral("pid:%1").arg(actor.pid);
        return actor;
    };

    // Claude Code: one started as such, one exec'd later in a shell.
    m_claudeModel = test::ClaudeCodeModelServer::askingEveryTurn(QStringLiteral("touch made-{n}"));
    if (!m_claudeModel->port())
        return "the Claude Code model server did not start";
    for (const QString& folder : {QStringLiteral("meadow"), QStringLiteral("orchard")})
        QDir().mkpath(app.home.file(folder));
    m_claudes.push_back(std::make_unique<test::ClaudeCodeSession>(claude.program, app.home.path(),
        app.home.file(QStringLiteral("meadow")), m_claudeModel->baseURL(), QStringLiteral("tmux-meadow.sock")));
    if (!m_claudes.back()->pid() || !m_claudes.back()->waitUntilReady(60s))
        return "claude did not show its prompt";
    m_actors.push_back(claudeActor(QStringLiteral("Claude Code (started)"), *m_claudes.back()));
    if (!(m_actors.back().member = listedClaude(app, *m_claudes.back())))
        return "claude was never listed with its session";

    // Codex: one app server, two terminal UIs in its folder.
    QDir(m_codexHome.path()).mkdir(QStringLiteral("work"));
    const QString work = QDir(m_codexHome.filePath(QStringLiteral("work"))).canonicalPath();
    if (std::string problem = serveCodex(m_codex, codex.program, m_codexHome.path(), work,
            test::CodexModelServer::askingEveryTurn(QStringLiteral("echo approved-{n}")));
        !problem.empty())
        return problem;
    m_tmux = std::make_unique<test::TmuxServer>();
    if (!m_tmux->isUsable() || !test::CodexOffline::trustFolder(m_codexHome.path(), work))
        return "tmux is not installed, or Codex's folder could not be trusted";
    for (const bool remote : {true, false}) {
        const std::optional<test::TmuxServer::Pane> pane = m_tmux->start(QStringList {codex.program}
                + (remote ? QStringList {QStringLiteral("--remote"), QStringLiteral("unix://")} : QStringList {}),
            120, 40,
            {QStringLiteral("HOME=") + m_codexHome.path(),
                QStringLiteral("CODEX_HOME=") + m_codexHome.path() + QStringLiteral("/.codex"),
                QStringLiteral("PATH=") + qEnvironmentVariable("PATH")},
            work);
        if (!pane)
            return "a Codex terminal did not start";
        test::TmuxServer& tmux = *m_tmux;
        const QString id = pane->id;
        Actor actor;
        actor.name = remote ? QStringLiteral("Codex (--remote)") : QStringLiteral("Codex (plain)");
        actor.dialog = QStringLiteral("Would you like to run the following command?");
        actor.screen = [&tmux, id] { return tmux.capture(id); };
        actor.prompt = [&tmux, id, dialog = actor.dialog](const QString& text) {
            return test::CodexOffline::submitPrompt(tmux, id, text, [&] {
                const QString screen = tmux.capture(id);
                return screen.contains(dialog) || screen.contains(QStringLiteral("esc to interrupt"));
            });
        };
        actor.answer = [&tmux, id] { return pressInPane(tmux.socket(), id, QStringLiteral("Enter")); };
        actor.isWait = [](const QString& what) {
            return what == QLatin1String("codex requestApproval") || what == QLatin1String("codex waitingOnApproval");
        };
        actor.isEnd = [](const QString& what) {
            return what == QLatin1String("codex resolved") || what == QLatin1String("codex message");
        };
        actor.pid = pane->process.pid;
        actor.owner = QStringLiteral("codex:%1").arg(actor.pid);
        if (!runUntil([&] { return tmux.capture(id).contains(QStringLiteral("Ask Codex")); }, 120s))
            return "a Codex terminal did not show its prompt";
        actor.member = listed(app, actor.pid, [](const AgentRow& agent) { return agent.kind == AgentKind::codex; });
        if (!actor.member)
            return "a Codex terminal was never listed";
        m_actors.push_back(std::move(actor));
    }

    // A shell the program has seen for two passes, which then runs `exec
    // claude`, with the panel hidden.
    m_claudes.push_back(std::make_unique<test::ClaudeCodeSession>(claude.program, app.home.path(),
        app.home.file(QStringLiteral("orchard")), m_claudeModel->baseURL(), QStringLiteral("tmux-orchard.sock"),
        test::ClaudeCodeSession::Start::shellThenExec));
    test::ClaudeCodeSession& execd = *m_claudes.back();
    if (!execd.pid())
        return "the shell did not start";
    const int passes = app.evidence.passesBegun();
    runUntil([&] { return app.evidence.passesBegun() >= passes + 2; }, 60s);
    const Clock::time_point exec = Clock::now();
    execd.execClaude();
    Actor execActor = claudeActor(QStringLiteral("Claude Code (exec'd)"), execd);
    const qint32 pid = execActor.pid;
    if (runUntil(
            [&] {
                const QList<AgentRow>& agents = program().monitor().agents();
                return std::any_of(
                    agents.cbegin(), agents.cend(), [&](const AgentRow& agent) { return agent.pid == pid; });
            },
            300s))
        execActor.listedAfterExec = ms(Clock::now() - exec);
    if (!execd.waitUntilReady(60s))
        return "the exec'd claude did not show its prompt";
    if (!(execActor.member = listedClaude(app, execd)))
        return "the exec'd claude was never listed with its session";
    m_actors.push_back(std::move(execActor));
    m_looks.resize(m_actors.size());
    return {};
}

// Notes what the program shows of each agent now, when it changed.
void Session::sample()
{
    host->phoneOnline();
    const Clock::time_point now = Clock::now();
    for (size_t index = 0; index < m_actors.size(); ++index) {
        const Actor& actor = m_actors[index];
        Look look;
        look.at = now;
        for (const Actor& other : m_actors)
            look.othersOpen += &other != &actor && other.open;
        look.open = actor.open;
        if (shared && actor.member) {
            Program& app = *shared;
            for (const AgentRow& agent : app.monitor().agents())
                if (agent.member() == *actor.member)
                    look.row = agent.status == AgentStatus::waiting;
            for (const AgentRow& agent : app.monitor().displayedAgents())
                if (agent.member() == *actor.member)
                    look.displayed = agent.status == AgentStatus::waiting;
            look.card = app.cardWaits(*actor.member);
            look.tray = app.tray().badge().waiting;
            if (host->phone) {
                const auto row = host->phone->agents.find(app.bridge().agentIds().id(*actor.member));
                if (row != host->phone->agents.end()) {
                    look.phone = row->second.status == QLatin1String("waiting");
                    look.inDialog = row->second.promptBlock == QStringLiteral("in_dialog");
                }
            }
        }
        std::vector<Look>& looks = m_looks[index];
        if (looks.empty() || !looks.back().same(look))
            looks.push_back(look);
    }
}

size_t Session::ask(Actor& actor, bool acrossRestart)
{
    ScenarioWait wait;
    wait.actor = size_t(&actor - m_actors.data());
    wait.panelShown = m_panelShown;
    wait.acrossRestart = acrossRestart;
    wait.asked = Clock::now();
    actor.open = true;
    if (actor.prompt(QStringLiteral("Make file %1").arg(++m_turn))
        && runUntil([&] { return actor.screen().contains(actor.dialog); }, 60s)) {
        wait.seen = Clock::now();
        actor.askTakes = std::chrono::duration_cast<std::chrono::milliseconds>(*wait.seen - wait.asked);
        // A Codex thread is this agent's once its first ask shows here.
        for (const Evidence& entry : program().evidence.since(wait.asked))
            if (entry.owner.startsWith(QLatin1String("thread:")) && actor.isWait(entry.what)
                && program().evidence.owner(entry.owner) == entry.owner)
                program().evidence.alias(entry.owner, actor.owner);
    }
    m_waits.push_back(wait);
    return m_waits.size() - 1;
}

void Session::answer(ScenarioWait& wait)
{
    Actor& actor = m_actors[wait.actor];
    if (!wait.seen)
        return;
    wait.answered = actor.answer();
    actor.open = false;
}

// Until the agent's turn is over.
void Session::settle(Actor& actor)
{
    runUntil(
        [&] {
            const QString screen = actor.screen();
            return !screen.contains(actor.dialog) && !screen.contains(QStringLiteral("esc to interrupt"));
        },
        60s);
    actor.open = false;
    idle(500ms);
}

// A first ask answered fast, and a second whose dialog comes 4–8 s after
// that answer, answered after a while.
void Session::pair(Actor& actor)
{
    std::uniform_int_distribution<int> fast(300, 1200);
    std::uniform_int_distribution<int> gap(4000, 8000);
    std::uniform_int_distribution<int> reading(1500, 4000);
    const size_t first = ask(actor);
    idle(std::chrono::milliseconds(fast(m_random)));
    answer(m_waits[first]);
    if (!m_waits[first].answered) {
        settle(actor);
        return;
    }
    // The dialog is seen on screen a little after its first evidence.
    const Clock::time_point due
        = *m_waits[first].answered + std::chrono::milliseconds(gap(m_random)) - actor.askTakes + 500ms;
    settle(actor);
    if (const Clock::time_point now = Clock::now(); now < due)
        idle(std::chrono::duration_cast<std::chrono::milliseconds>(due - now));
    const size_t second = ask(actor);
    m_waits[second].firstAnswered = m_waits[first].answered;
    idle(std::chrono::milliseconds(reading(m_random)));
    answer(m_waits[second]);
    settle(actor);
    idle(1s);
}

// Every agent asks and is left waiting; the program quits and starts anew;
// then each is answered in turn.
void Session::restartWithWaitsOpen()
{
    std::vector<size_t> open;
    for (Actor& actor : m_actors)
        open.push_back(ask(actor, true));
    idle(2s);
    ++m_restarts;
    m_quits.emplace_back(Clock::now(), QStringLiteral("quit"));
    shared.reset();
    idle(2s);
    const Clock::time_point start = Clock::now();
    Program& app = program();
    m_quits.emplace_back(Clock::now(), QStringLiteral("started"));
    if (!app.problem.empty()) {
        std::printf("the program did not start again: %s\n", app.problem.c_str());
        return;
    }
    app.showPanel(m_panelShown);
    std::vector<bool> again(m_actors.size(), false);
    runUntil(
        [&] {
            for (size_t index = 0; index < m_actors.size(); ++index) {
                if (again[index])
                    continue;
                for (const AgentRow& agent : program().monitor().agents())
                    if (agent.member() == *m_actors[index].member && agent.status == AgentStatus::waiting) {
                        again[index] = true;
                        m_actors[index].shownAgain.push_back(ms(Clock::now() - start));
                    }
            }
            return std::find(again.begin(), again.end(), false) == again.end();
        },
        30s);
    std::uniform_int_distribution<int> reading(1500, 3000);
    for (const size_t index : open) {
        idle(std::chrono::milliseconds(reading(m_random)));
        answer(m_waits[index]);
    }
    for (Actor& actor : m_actors)
        settle(actor);
    idle(1s);
}

void Session::run(benchmark::State& state)
{
    if (const std::string problem = setUp(); !problem.empty()) {
        std::printf("session: skipped: %s\n", problem.c_str());
        state.SkipWithError(problem.c_str());
        return;
    }
    QTimer sampling;
    QObject::connect(&sampling, &QTimer::timeout, [this] { sample(); });
    sampling.start(5);
    const std::chrono::seconds minutes = std::chrono::minutes(scenarioMinutes());
    // The panel hidden and shown by turns, six spells in all (at least a
    // minute each), hidden first.
    const auto spell = std::max<std::chrono::seconds>(minutes / 6, 1min);
    for (auto _ : state) {
        m_began = Clock::now();
        const Clock::time_point end = m_began + minutes;
        std::vector<Clock::time_point> restarts {m_began + minutes / 3, m_began + minutes * 2 / 3};
        for (size_t turn = 0; Clock::now() < end; ++turn) {
            const bool shown = (Clock::now() - m_began) / spell % 2 == 1;
            if (shown != m_panelShown) {
                m_panelShown = shown;
                program().showPanel(shown);
            }
            if (!restarts.empty() && Clock::now() >= restarts.front()) {
                restarts.erase(restarts.begin());
                restartWithWaitsOpen();
                continue;
            }
            pair(m_actors[turn % m_actors.size()]);
        }
        m_ended = Clock::now();
        idle(2s);
    }
    sampling.stop();
    summarize(state);
}

void Session::summarize(benchmark::State& state)
{
    Host& noted = *host;
    std::printf("\nSession of %.1f minutes, %d Quit-and-restart cycles with waits open, %s, load %s; %s\n",
        std::chrono::duration<double>(m_ended - m_began).count() / 60, m_restarts,
        noted.phone ? "a phone paired" : "no phone", loadAverage().toUtf8().constData(),
        m_versions.toUtf8().constData());
    struct Row {
        int waits = 0, seen = 0, notices = 0, late = 0, unannounced = 0, twice = 0, stillShown = 0, neverShown = 0;
        int strayNotices = 0;
        int unasked = 0; // spells shown waiting with no ask of its own open
        int inDialog = 0; // waits whose phone row said a prompt would meet a dialog
        std::vector<double> gaps;
    };
    std::vector<Row> rows(m_actors.size());
    std::map<std::pair<size_t, bool>, std::vector<Sample>> samples;
    const std::vector<Evidence> evidence = noted.evidence.since(m_began - 1h);
    for (size_t index = 0; index < m_waits.size(); ++index) {
        const ScenarioWait& wait = m_waits[index];
        const Actor& actor = m_actors[wait.actor];
        Row& row = rows[wait.actor];
        ++row.waits;
        if (!wait.seen)
            continue;
        ++row.seen;
        Clock::time_point next = m_ended + 2s;
        for (size_t later = index + 1; later < m_waits.size(); ++later)
            if (m_waits[later].actor == wait.actor) {
                next = m_waits[later].asked;
                break;
            }
        Sample sample;
        sample.answered = wait.answered;
        std::vector<Evidence> own;
        for (const Evidence& entry : evidence)
            if (entry.at >= wait.asked && entry.at < next && noted.evidence.owner(entry.owner) == actor.owner)
                own.push_back(entry);
        note(sample, own, wait.asked, actor.isWait, actor.isEnd);
        for (const auto& [at, what] : m_quits)
            if (at >= wait.asked && at < next)
                sample.sources.append(QStringLiteral("program %1 %2").arg(what).arg(ms(at - wait.asked), 0, 'f', 0));
        const std::vector<Look>& looks = m_looks[wait.actor];
        const Clock::time_point until = wait.answered.value_or(next);
        const std::map<QString, std::function<bool(const Look&)>> shows {
            {QStringLiteral("row"), [](const Look& look) { return look.row; }},
            {QStringLiteral("displayed"), [](const Look& look) { return look.displayed; }},
            {QStringLiteral("tray"), [](const Look& look) { return look.tray > 0; }},
            {QStringLiteral("card"), [](const Look& look) { return look.card.value_or(false); }},
            {QStringLiteral("phone"), [](const Look& look) { return look.phone; }},
        };
        // A surface that showed before the evidence reached the bench's
        // taps counts as shown with it.
        const Clock::time_point shownFrom = sample.evidence.value_or(wait.asked);
        for (const auto& [surface, holds] : shows) {
            if ((surface == QLatin1String("card") && !wait.panelShown)
                || (surface == QLatin1String("phone") && !noted.phone))
                continue;
            if (const auto at = firstAt(looks, wait.asked, until, holds))
                sample.shown[surface] = std::max(*at, shownFrom);
        }
        row.inDialog += firstAt(looks, wait.asked, until, [](const Look& look) { return look.inDialog; }).has_value();
        for (const Host::Notice& posted : noted.notices)
            if (posted.at >= wait.asked && posted.at < next && posted.notice.agent == *actor.member
                && posted.notice.kind == AgentEventKind::input) {
                if (sample.notices.isEmpty())
                    sample.shown[QStringLiteral("notice")] = posted.at;
                sample.sources.append(QStringLiteral("NOTICE %1").arg(ms(posted.at - wait.asked), 0, 'f', 0));
                sample.notices.append(posted.notice.title + QStringLiteral(": ") + posted.notice.body);
            }
        if (wait.answered) {
            const std::map<QString, std::function<bool(const Look&)>> ends {
                {QStringLiteral("row"), [](const Look& look) { return !look.row; }},
                {QStringLiteral("displayed"), [](const Look& look) { return !look.displayed; }},
                {QStringLiteral("tray"), [](const Look& look) { return look.tray <= look.othersOpen; }},
                {QStringLiteral("card"), [](const Look& look) { return !look.card.value_or(false); }},
                {QStringLiteral("phone"), [](const Look& look) { return !look.phone; }},
                {QStringLiteral("in_dialog"), [](const Look& look) { return !look.inDialog; }},
            };
            for (const auto& [surface, holds] : ends) {
                if ((surface == QLatin1String("card") && !wait.panelShown)
                    || ((surface == QLatin1String("phone") || surface == QLatin1String("in_dialog")) && !noted.phone))
                    continue;
                if (const auto at = firstAt(looks, *wait.answered, next, holds))
                    sample.ended[surface] = std::max(*at, sample.endEvidence.value_or(*wait.answered));
            }
        }
        row.notices += int(sample.notices.size());
        row.unannounced += sample.notices.isEmpty();
        row.twice += sample.notices.size() > 1;
        const auto shownAt = sample.shown.find(QStringLiteral("notice"));
        if (sample.evidence && shownAt != sample.shown.end() && shownAt->second - *sample.evidence > 250ms)
            ++row.late;
        if (sample.shown.find(QStringLiteral("row")) == sample.shown.end())
            ++row.neverShown;
        if (wait.answered) {
            const Clock::time_point endedBy = sample.endEvidence.value_or(*wait.answered);
            const bool allEnded = sample.ended.size() == (wait.panelShown ? 4u : 3u) + (noted.phone ? 2u : 0u);
            const bool late = !allEnded
                || std::any_of(sample.ended.cbegin(), sample.ended.cend(),
                    [&](const auto& ended) { return ended.second - endedBy > 250ms; });
            row.stillShown += late;
            if (late && qEnvironmentVariableIsSet("POMAREL_BENCH_VERBOSE")) {
                QStringList surfaces;
                for (const auto& [surface, at] : sample.ended)
                    surfaces.append(QStringLiteral("%1 %2").arg(surface).arg(ms(at - endedBy), 0, 'f', 0));
                std::printf("  %s: still shown after its end (%s), asked %.1f s into the session: %s\n",
                    actor.name.toUtf8().constData(), sample.endSource.toUtf8().constData(),
                    std::chrono::duration<double>(wait.asked - m_began).count(),
                    surfaces.join(QStringLiteral(", ")).toUtf8().constData());
            }
        }
        if (wait.firstAnswered && sample.evidence)
            row.gaps.push_back(ms(*sample.evidence - *wait.firstAnswered) / 1000);
        if (sample.evidence)
            samples[{wait.actor, wait.panelShown}].push_back(sample);
    }
    // Notices of a wait no ask of the session made.
    for (const Host::Notice& posted : noted.notices) {
        if (posted.notice.kind != AgentEventKind::input || posted.at < m_began)
            continue;
        for (size_t index = 0; index < m_actors.size(); ++index)
            if (posted.notice.agent == *m_actors[index].member) {
                const bool ofAWait = std::any_of(m_waits.cbegin(), m_waits.cend(), [&](const ScenarioWait& wait) {
                    return wait.actor == index && posted.at >= wait.asked
                        && posted.at < wait.answered.value_or(m_ended) + 30s;
                });
                rows[index].strayNotices += !ofAWait;
            }
    }

    // Spells in which an agent was shown waiting though it had asked
    // nothing (a quarter second after an answer still counts as its wait's).
    for (size_t index = 0; index < m_actors.size(); ++index) {
        const std::vector<Look>& looks = m_looks[index];
        std::optional<Clock::time_point> lastOpen;
        for (size_t at = 0; at < looks.size(); ++at) {
            if (looks[at].open)
                lastOpen = looks[at].at;
            const bool began = looks[at].row && (at == 0 || !looks[at - 1].row);
            if (began && !looks[at].open && (!lastOpen || looks[at].at - *lastOpen > 250ms)) {
                ++rows[index].unasked;
                if (qEnvironmentVariableIsSet("POMAREL_BENCH_VERBOSE"))
                    std::printf("  %s: shown waiting with no ask open, %.1f s into the session\n",
                        m_actors[index].name.toUtf8().constData(),
                        std::chrono::duration<double>(looks[at].at - m_began).count());
            }
        }
    }

    if (noted.phone) {
        QStringList blocks;
        for (const QString& block : noted.phone->blocks)
            blocks.append(block);
        std::printf(
            "The phone's rows gave the prompt blocks: %s\n", blocks.join(QStringLiteral(", ")).toUtf8().constData());
    }
    for (const auto& [key, taken] : samples)
        report(state, m_actors[key.first].name.toUtf8().constData(), key.second, taken, 0);

    std::printf(
        "\nPer agent: waits; notices of its waits; notices later than 250 ms after the wait's first evidence;\n"
        "waits still shown (row, tray, displayed rows, card, phone row, in_dialog) 250 ms after their end\n"
        "evidence; waits with no notice, with more than one; waits never shown on the row; spells shown waiting\n"
        "with no ask open; second asks' first evidence after the first's answer; exec to listed; a new start to\n"
        "the open waits shown again.\n");
    std::printf("%-22s %5s %7s %9s %10s %10s %5s %6s %7s %16s %7s %12s\n", "agent", "waits", "notices", "late >250",
        "shown >250", "unannounced", "twice", "never", "unasked", "second ask (s)", "listed", "shown again");
    for (size_t index = 0; index < m_actors.size(); ++index) {
        const Actor& actor = m_actors[index];
        Row& row = rows[index];
        std::sort(row.gaps.begin(), row.gaps.end());
        const QString gaps = row.gaps.empty() ? QStringLiteral("-")
                                              : QStringLiteral("%1–%2 (%3)")
                                                    .arg(row.gaps.front(), 0, 'f', 1)
                                                    .arg(row.gaps.back(), 0, 'f', 1)
                                                    .arg(row.gaps.size());
        QStringList again;
        for (const double at : actor.shownAgain)
            again.append(QString::number(at / 1000, 'f', 1) + u's');
        std::printf("%-22s %5d %7d %9d %10d %11d %5d %6d %7d %16s %7s %12s\n", actor.name.toUtf8().constData(),
            row.waits, row.notices, row.late, row.stillShown, row.unannounced, row.twice, row.neverShown, row.unasked,
            gaps.toUtf8().constData(),
            actor.listedAfterExec
                ? QStringLiteral("%1 s").arg(*actor.listedAfterExec / 1000, 0, 'f', 1).toUtf8().constData()
                : "-",
            again.isEmpty() ? "-" : again.join(u' ').toUtf8().constData());
        if (noted.phone)
            std::printf("%-22s the phone's row said in_dialog during %d of its waits\n", "", row.inDialog);
        if (row.seen != row.waits || row.strayNotices)
            std::printf("%-22s %d asks never showed their dialog; %d notices of no wait\n", "", row.waits - row.seen,
                row.strayNotices);
    }
}

void UserSession(benchmark::State& state)
{
    Session session;
    session.run(state);
}

} // namespace

int main(int argc, char** argv)
{
    // No display and no desktop bus of the user's: the panel draws offscreen
    // and the program's desktop services take their "not available" road.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // With POMAREL_BENCH_PHONE the session keeps its bus, whose Secret
    // Service holds the phone's pairing (run it in a private one, as
    // tests/EndToEnd/long_run.sh does).
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "DISPLAY"})
        if (qstrcmp(name, "DBUS_SESSION_BUS_ADDRESS") != 0 || !qEnvironmentVariableIsSet("POMAREL_BENCH_PHONE"))
            qunsetenv(name);
    QApplication application(argc, argv);
    // The agents' hooks run the built program, which starts a copy of its
    // own when it finds none running (as between a Quit and the next start)
    // and it can reach a display: the offscreen one is this process's alone.
    qunsetenv("QT_QPA_PLATFORM");
    if (scenarioMinutes() > 0) {
        benchmark::RegisterBenchmark("UserSession", UserSession)->Iterations(1)->Unit(benchmark::kSecond);
    } else {
        for (const auto& [name, run] :
            {std::pair {"ClaudeCodeDialog", &ClaudeCodeDialog}, {"CodexApproval", &CodexApproval}})
            benchmark::RegisterBenchmark(name, run)
                ->Arg(1)
                ->Arg(0)
                ->ArgName("panel_shown")
                ->Iterations(1)
                ->Unit(benchmark::kSecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    claudeRig.reset();
    codexRig.reset();
    shared.reset();
    host.reset();
    return 0;
}
