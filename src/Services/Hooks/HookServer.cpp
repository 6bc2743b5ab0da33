#include "Services/Hooks/HookServer.h"

#include "Platform/PeerCredentials.h"
#include "Platform/XdgPaths.h"
#include "Services/Hooks/AgentHookEvent.h"
#include "Services/Hooks/HookSocket.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace pomarel {

namespace {

using Kind = HookServer::StartError::Kind;

constexpr auto acceptPause = std::chrono::milliseconds(100);
// How far below the bound for connections within their grace a flood is cut
// back at once.
constexpr qsizetype withinGraceSlack = HookServer::maxWaitingWithinGrace / 8;

HookServer::StartError failure(Kind kind, int code, QString reason)
{
    return HookServer::StartError {kind, code, std::move(reason)};
}

HookServer::StartError systemFailure(int code, const QString& what)
{
    return failure(Kind::system, code, what + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(code)));
}

// The address of `path`, which must fit (HookSocket::pathProblem).
sockaddr_un addressOf(const QByteArray& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof address.sun_path - 1));
    return address;
}

// A connection on its way to a handler on another thread. If the queued call
// never runs (its context was destroyed first), nobody will answer: the
// connection is closed without a reply so that the agent shows its own dialog.
class Unclaimed {
public:
    explicit Unclaimed(std::shared_ptr<HookReplying> connection)
        : m_connection(std::move(connection))
    { }
    ~Unclaimed()
    {
        if (m_connection)
            m_connection->respond(std::nullopt);
    }
    Unclaimed(const Unclaimed&) = delete;
    Unclaimed& operator=(const Unclaimed&) = delete;
    std::shared_ptr<HookReplying> take() { return std::exchange(m_connection, nullptr); }

private:
    std::shared_ptr<HookReplying> m_connection;
};

// Calls handed over to `context`'s thread in the order they were sent. Those
// that wait together go in one queued call, so that a burst of events wakes
// that thread once rather than once each. If the queued call never runs (its
// context was destroyed first), the calls it would have made are dropped:
// their connections close without a reply.
class Outbox : public std::enable_shared_from_this<Outbox> {
public:
    explicit Outbox(QObject* context)
        : m_context(context)
    { }

    void send(std::function<void()> call)
    {
        bool first = false;
        {
            std::lock_guard lock(m_lock);
            first = m_calls.empty();
            m_calls.push_back(std::move(call));
        }
        if (!first)
            return; // the queued call on its way takes this one too
        QObject* target = m_context.data();
        if (!target) {
            take();
            return;
        }
        auto delivery = std::make_shared<Delivery>(shared_from_this());
        QMetaObject::invokeMethod(target, [delivery] { delivery->run(); }, Qt::QueuedConnection);
    }

private:
    // The queued call; when it is destroyed unrun, what it carried is dropped.
    class Delivery {
    public:
        explicit Delivery(std::shared_ptr<Outbox> outbox)
            : m_outbox(std::move(outbox))
        { }
        ~Delivery()
        {
            if (!m_ran)
                m_outbox->take();
        }
        Delivery(const Delivery&) = delete;
        Delivery& operator=(const Delivery&) = delete;
        void run()
        {
            m_ran = true;
            for (std::function<void()>& call : m_outbox->take())
                call();
        }

    private:
        std::shared_ptr<Outbox> m_outbox;
        bool m_ran = false;
    };

    std::vector<std::function<void()>> take()
    {
        std::vector<std::function<void()>> calls;
        std::lock_guard lock(m_lock);
        calls.swap(m_calls);
        return calls;
    }

    QPointer<QObject> m_context;
    std::mutex m_lock;
    std::vector<std::function<void()>> m_calls;
};

// `handler`, called instead on the outbox's thread.
template <typename Event>
std::function<void(Event, std::shared_ptr<HookReplying>)> queued(
    std::function<void(Event, std::shared_ptr<HookReplying>)> handler, const std::shared_ptr<Outbox>& outbox)
{
    if (!handler)
        return handler;
    return [handler = std::move(handler), outbox](Event event, std::shared_ptr<HookReplying> connection) {
        auto unclaimed = std::make_shared<Unclaimed>(std::move(connection));
        outbox->send([handler, event = std::move(event), unclaimed]() mutable {
            handler(std::move(event), unclaimed->take());
        });
    };
}

HookConnection::Handlers queued(HookConnection::Handlers handlers, QObject* context)
{
    if (!context)
        return handlers;
    // One outbox for the three kinds, so that requests reach the context's
    // thread in the order they came, whatever their kind.
    const auto outbox = std::make_shared<Outbox>(context);
    return HookConnection::Handlers {queued(std::move(handlers.request), outbox),
        queued(std::move(handlers.antigravity), outbox), queued(std::move(handlers.agent), outbox)};
}

} // namespace

QString HookServer::StartError::name() const
{
    switch (kind) {
    case Kind::system:
        return QStringLiteral("system(%1)").arg(code);
    case Kind::pathTooLong:
        return QStringLiteral("pathTooLong");
    case Kind::inUse:
        return QStringLiteral("inUse");
    }
    return {};
}

QString HookServer::defaultPath()
{
    return HookSocket::path();
}

HookServer::HookServer(QString path, HookConnection::Handlers handlers, QObject* context)
    : HookServer(std::move(path), std::move(handlers), context, Environment())
{ }

HookServer::HookServer(QString path, HookConnection::Handlers handlers, QObject* context, Environment environment)
    : m_path(std::move(path))
    , m_handlers(queued(std::move(handlers), context))
    , m_environment(std::move(environment))
    , m_backlog(std::make_shared<HookBacklog>(
          m_environment.backlog, m_environment.refusalLogInterval, m_environment.now))
{ }

HookServer::~HookServer()
{
    stop();
}

bool HookServer::isServed(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (HookSocket::pathProblem(path))
        return false;
    // Non-blocking, so that a listener with a full backlog answers at once
    // (EAGAIN) instead of keeping the caller waiting: it is served all the same.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const sockaddr_un address = addressOf(native);
    const bool served = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN
        || errno == EINPROGRESS;
    ::close(fd);
    return served;
}

std::optional<HookServer::StartError> HookServer::start()
{
    if (const std::optional<QString> problem = HookSocket::pathProblem(m_path))
        return failure(Kind::pathTooLong, 0, *problem);
    const QByteArray native = QFile::encodeName(m_path);

    QString folderProblem;
    if (!XdgPaths::ensurePrivateDir(QFileInfo(m_path).absolutePath(), &folderProblem))
        return failure(Kind::system, EACCES, folderProblem);

    // A socket file left by an earlier run is replaced; anything else at the
    // path is left alone.
    struct stat existing { };
    if (lstat(native.constData(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode))
            return failure(
                Kind::system, EEXIST, QStringLiteral("%1 exists and is not a socket; it was left alone").arg(m_path));
        if (existing.st_uid != geteuid())
            return failure(Kind::system, EPERM,
                QStringLiteral("The socket %1 belongs to another user; it was left alone").arg(m_path));
        if (isServed(m_path))
            return failure(Kind::inUse, 0, QStringLiteral("Another process already serves %1").arg(m_path));
        if (unlink(native.constData()) != 0 && errno != ENOENT)
            return systemFailure(errno, QStringLiteral("Cannot remove the old socket %1").arg(m_path));
    } else if (errno != ENOENT) {
        return systemFailure(errno, QStringLiteral("Cannot read %1").arg(m_path));
    }

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return systemFailure(errno, QStringLiteral("Cannot create a socket"));
    const sockaddr_un address = addressOf(native);
    // The file is created private: no moment exists in which others could
    // connect before its mode is set.
    const mode_t savedMask = umask(077);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    umask(savedMask);
    if (bound != 0) {
        ::close(fd);
        // Another process bound it since the check above.
        if (bindError == EADDRINUSE)
            return failure(Kind::inUse, 0, QStringLiteral("Another process already serves %1").arg(m_path));
        return systemFailure(bindError, QStringLiteral("Cannot bind the socket %1").arg(m_path));
    }
    auto abandon = [&](const QString& what) {
        const int code = errno;
        ::close(fd);
        unlink(native.constData());
        return systemFailure(code, what);
    };
    struct stat created { };
    if (chmod(native.constData(), 0600) != 0 || lstat(native.constData(), &created) != 0)
        return abandon(QStringLiteral("Cannot make the socket %1 private").arg(m_path));
    if (listen(fd, listenBacklog) != 0)
        return abandon(QStringLiteral("Cannot listen on %1").arg(m_path));

    auto reactor = std::make_shared<EpollReactor>("pomarel-hooks");
    if (!reactor->running())
        return abandon(QStringLiteral("Cannot start the hook socket's thread"));
    m_reactor = std::move(reactor);
    m_listener = fd;
    m_fileDevice = created.st_dev;
    m_fileInode = created.st_ino;
    m_reactor->post(
        [this] { m_listenerWatch = m_reactor->watch(m_listener, EPOLLIN, [this](std::uint32_t) { acceptAll(); }); });
    return std::nullopt;
}

void HookServer::stop()
{
    if (!m_reactor)
        return;
    m_reactor->post([this] {
        m_reactor->unwatch(m_listenerWatch);
        m_listenerWatch = 0;
        ::close(m_listener);
        m_reactor->cancel(m_resume);
        m_resume = 0;
        std::map<HookConnection*, std::shared_ptr<HookConnection>> connections;
        {
            std::lock_guard lock(m_lock);
            connections.swap(m_open);
        }
        // Their peers read end-of-file without a reply.
        for (auto& [key, connection] : connections)
            connection->abandon();
    });
    m_reactor->stop();
    m_reactor.reset();
    m_listener = -1;
    // Only the file this server created: never one that replaced it.
    const QByteArray native = QFile::encodeName(m_path);
    struct stat current { };
    if (lstat(native.constData(), &current) == 0 && current.st_dev == m_fileDevice && current.st_ino == m_fileInode)
        unlink(native.constData());
}

bool HookServer::isListening() const
{
    return m_reactor != nullptr;
}

qsizetype HookServer::openConnections() const
{
    std::lock_guard lock(m_lock);
    return qsizetype(m_open.size());
}

void HookServer::acceptAll()
{
    // A bounded turn, so that a flood of connections does not keep the
    // thread from reading those already taken; the listener stays readable
    // for the next turn.
    for (int turn = 0; turn < listenBacklog; ++turn) {
        const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            accepted(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of descriptors: the waiting connection stays in the backlog
            // and the listener stays readable, so stop watching it for a
            // moment rather than spin.
            qCDebug(hooksLog, "The hook socket cannot accept now: %s", strerror(errno));
            pauseAccepting(Clock::now() + acceptPause);
        }
        return; // EAGAIN: nothing more waits
    }
}

void HookServer::pauseAccepting(Clock::time_point until)
{
    m_reactor->rewatch(m_listenerWatch, 0);
    m_reactor->cancel(m_resume);
    m_resume = m_reactor->at(until, [this] {
        m_resume = 0;
        m_reactor->rewatch(m_listenerWatch, EPOLLIN);
    });
}

void HookServer::makeRoom(qint32 peer)
{
    std::vector<std::shared_ptr<HookConnection>> waiting;
    {
        std::lock_guard lock(m_lock);
        if (qsizetype(m_open.size()) < maxWaitingConnections)
            return;
        for (const auto& [key, connection] : m_open)
            if (connection->isAwaitingRequest())
                waiting.push_back(connection);
    }
    if (qsizetype(waiting.size()) < maxWaitingConnections)
        return;
    // A hook writes its whole request at once, so a connection that sent
    // little for its time is a stalled or hostile one. A just-accepted one has
    // sent nothing yet either, and is left its grace while there is room.
    const Clock::time_point now = Clock::now();
    const auto inGrace = [&](const std::shared_ptr<HookConnection>& connection) {
        return now < connection->acceptedAt() + m_environment.newConnectionGrace;
    };
    // Fewest bytes per second of life first (compared as products, so that
    // no age divides); at equal rates the oldest, which had longest to send.
    const auto slower = [now](const std::shared_ptr<HookConnection>& a, const std::shared_ptr<HookConnection>& b) {
        const auto ageA = (now - a->acceptedAt()).count();
        const auto ageB = (now - b->acceptedAt()).count();
        const auto rateA = static_cast<long double>(a->bytesHeard()) * static_cast<long double>(ageB);
        const auto rateB = static_cast<long double>(b->bytesHeard()) * static_cast<long double>(ageA);
        if (rateA != rateB)
            return rateA < rateB;
        return a->acceptedAt() < b->acceptedAt();
    };
    // Those past their grace first, slowest first.
    std::vector<std::shared_ptr<HookConnection>> kept;
    std::vector<std::shared_ptr<HookConnection>> candidates;
    for (std::shared_ptr<HookConnection>& connection : waiting)
        (inGrace(connection) ? kept : candidates).push_back(std::move(connection));
    std::sort(candidates.begin(), candidates.end(), slower);
    qsizetype count = qsizetype(candidates.size() + kept.size());
    bool closed = false;
    for (const std::shared_ptr<HookConnection>& connection : candidates) {
        if (count < maxWaitingConnections)
            break;
        // One whose request has come meanwhile is taken, not closed; either
        // way it waits no more.
        connection->shed();
        closed = true;
        --count;
    }
    // Then, past the bound for those within their grace, the slowest of the
    // process that holds the most of them, the new one counted in. In one go
    // down to some way below the bound, so that a flood is not gone through
    // again at every connection it makes.
    if (count >= maxWaitingWithinGrace) {
        std::map<qint32, qsizetype> held {{peer, 1}};
        for (const std::shared_ptr<HookConnection>& connection : kept)
            ++held[connection->peer()];
        std::sort(kept.begin(), kept.end(), slower);
        while (count > maxWaitingWithinGrace - withinGraceSlack && !kept.empty()) {
            const qsizetype most = std::max_element(held.begin(), held.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            })->second;
            const auto chosen = std::find_if(kept.begin(), kept.end(),
                [&](const std::shared_ptr<HookConnection>& connection) { return held[connection->peer()] == most; });
            if (chosen == kept.end())
                break;
            --held[(*chosen)->peer()];
            (*chosen)->shed();
            kept.erase(chosen);
            closed = true;
            --count;
        }
    }
    if (closed) {
        const Clock::time_point logTime = m_environment.now();
        bool log = false;
        {
            std::lock_guard lock(m_lock);
            log = !m_lastShedLog || logTime - *m_lastShedLog >= m_environment.refusalLogInterval;
            if (log)
                m_lastShedLog = logTime;
        }
        if (log)
            qCWarning(hooksLog,
                "The hook socket closed the slowest waiting connection to take a new one: %ld were waiting "
                "for a request",
                long(waiting.size()));
    }
}

void HookServer::accepted(int fd)
{
    // Only this user's own processes may talk to the socket; the others are
    // closed before a byte is read.
    const std::optional<ucred> peer = peerCredentials(fd);
    if (!peer || peer->uid != geteuid()) {
        ::close(fd);
        return;
    }
    // While the handlers are behind, a new request is not even read.
    if (m_backlog->isFull()) {
        ::close(fd);
        m_backlog->refused();
        return;
    }
    take(fd, peer->pid);
}

void HookServer::take(int fd, qint32 peer)
{
    makeRoom(peer);
    auto connection = std::make_shared<HookConnection>(m_reactor, fd, peer, m_environment.timing, m_backlog);
    {
        std::lock_guard lock(m_lock);
        m_open.emplace(connection.get(), connection);
    }
    HookConnection* key = connection.get();
    // The reactor thread ends (in stop()) before this server goes away, so
    // `this` outlives every connection's close.
    connection->start(m_handlers, [this, key] {
        std::lock_guard lock(m_lock);
        m_open.erase(key);
    });
}

} // namespace pomarel
