#include "Platform/SingleInstance.h"

#include "Platform/EpollReactor.h"
#include "Platform/PeerCredentials.h"
#include "Platform/XdgPaths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QThread>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

Q_LOGGING_CATEGORY(lcInstance, "pomarel.instance")

namespace pomarel {

namespace {

constexpr qint64 kMaxMessage = 64 * 1024;
constexpr int kReadTimeoutMs = 2000;
// The answer comes from the running copy's socket thread once it has
// checked the message, whatever its main thread does; this is for a machine
// so loaded that even that thread waits to run.
constexpr int kAnswerWaitMs = 3000;
constexpr int kWriteWaitMs = 500;
constexpr int kRetryMs = 20;

bool peerIsSameUser(int fd)
{
    const std::optional<ucred> peer = peerCredentials(fd);
    return peer && peer->uid == geteuid();
}

// The address of the socket at `path`; nothing when the path is too long for
// one.
std::optional<sockaddr_un> socketAddress(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    if (name.isEmpty() || size_t(name.size()) >= sizeof address.sun_path)
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    return address;
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Writes all of `data` to the non-blocking `fd` before the deadline.
bool writeAll(int fd, const QByteArray& data, const QDeadlineTimer& deadline)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p {fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, int(qMax<qint64>(0, deadline.remainingTime())));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads until a newline, end of stream, or the deadline.
QByteArray readLine(int fd, const QDeadlineTimer& deadline)
{
    QByteArray data;
    char buffer[256];
    while (!data.contains('\n') && data.size() < 1024) {
        pollfd p {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(qMax<qint64>(0, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, n);
    }
    return data;
}

} // namespace

// The served socket, on a thread of its own. Each connection sends one line
// (at most kMaxMessage bytes, within kReadTimeoutMs); the URLs in it go
// through the sender check while the sender waits, then the sender is
// answered "ok" and what the check kept goes on to the owner's thread.
// Anything else closes the connection without an answer.
class SingleInstance::Server {
public:
    // Takes `listener`, a non-blocking socket, which listen() makes listen.
    Server(SingleInstance& owner, int listener, SenderCheck check)
        : m_owner(owner)
        , m_listener(listener)
        , m_check(std::move(check))
    { }
    // Closes every connection and the listener once the thread has ended.
    ~Server()
    {
        m_reactor.stop();
        for (const auto& [fd, connection] : m_connections)
            ::close(fd);
        ::close(m_listener);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool running() const { return m_reactor.running(); }

    // Listens and takes connections from now on. The thread runs already:
    // whoever finds the socket listening finds it served.
    bool listen()
    {
        if (::listen(m_listener, 16) != 0)
            return false;
        m_reactor.post([this] {
            m_listenerWatch = m_reactor.watch(m_listener, EPOLLIN, [this](std::uint32_t) { acceptAll(); });
        });
        return true;
    }

private:
    struct Connection {
        qint32 sender = 0; // as it was when it connected; 0 when unknown
        QByteArray data;
        EpollReactor::WatchId watch = 0;
        EpollReactor::TimerId deadline = 0;
    };

    void acceptAll()
    {
        for (;;) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            const std::optional<ucred> peer = peerCredentials(fd);
            if (!peer || peer->uid != ::geteuid()) {
                qCWarning(lcInstance) << "refused a connection from another user";
                ::close(fd);
                continue;
            }
            Connection& connection = m_connections[fd];
            connection.sender = qint32(peer->pid);
            connection.watch = m_reactor.watch(fd, EPOLLIN, [this, fd](std::uint32_t) { read(fd); });
            connection.deadline
                = m_reactor.after(std::chrono::milliseconds(kReadTimeoutMs), [this, fd] { end(fd); });
        }
    }

    void read(int fd)
    {
        const auto found = m_connections.find(fd);
        if (found == m_connections.end())
            return;
        Connection& connection = found->second;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n <= 0) {
                end(fd);
                return;
            }
            connection.data.append(buffer, n);
            const qsizetype newline = connection.data.indexOf('\n');
            if (newline > kMaxMessage || (newline < 0 && connection.data.size() > kMaxMessage)) {
                end(fd);
                return;
            }
            if (newline >= 0) {
                take(fd, connection.data.first(newline), connection.sender);
                return;
            }
        }
    }

    void take(int fd, const QByteArray& line, qint32 sender)
    {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        const QJsonValue urls = document.object().value(QStringLiteral("urls"));
        if (!document.isObject() || !urls.isArray()) {
            qCWarning(lcInstance) << "ignored a malformed message on the instance socket";
            end(fd);
            return;
        }
        QStringList list;
        for (const QJsonValue& url : urls.toArray()) {
            if (url.isString())
                list.append(url.toString());
        }
        // Before the answer: the sender is still there to be looked at.
        const QStringList kept = m_check ? m_check(list, sender) : list;
        static constexpr char answer[] = "ok\n";
        // A few bytes into an empty socket buffer: they fit at once, and a
        // peer that has gone needs no answer.
        [[maybe_unused]] const ssize_t sent = ::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        end(fd);
        if (!list.isEmpty() && kept.isEmpty())
            return;
        SingleInstance* owner = &m_owner;
        QMetaObject::invokeMethod(owner, [owner, kept] { Q_EMIT owner->received(kept); }, Qt::QueuedConnection);
    }

    void end(int fd)
    {
        const auto found = m_connections.find(fd);
        if (found == m_connections.end())
            return;
        m_reactor.unwatch(found->second.watch);
        m_reactor.cancel(found->second.deadline);
        ::close(fd);
        m_connections.erase(found);
    }

    SingleInstance& m_owner;
    const int m_listener;
    const SenderCheck m_check;
    // The loop thread's alone.
    std::unordered_map<int, Connection> m_connections;
    EpollReactor::WatchId m_listenerWatch = 0;
    // Last: its thread ends before the rest goes.
    EpollReactor m_reactor {"pomarel-urls"};
};

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder))
{ }

SingleInstance::~SingleInstance()
{
    stopServing();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::defaultFolder(const QString& userRuntimeRoot)
{
    QString runtime = XdgPaths::runtimeDir();
    if (runtime.isEmpty()) {
        const QString own = userRuntimeRoot + QLatin1Char('/') + QString::number(::geteuid());
        struct stat info {};
        if (::lstat(QFile::encodeName(own).constData(), &info) == 0 && S_ISDIR(info.st_mode)
            && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0)
            runtime = own;
    }
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/pomarel");
    return XdgPaths::appSupport();
}

QStringList SingleInstance::urlArguments(const QStringList& arguments)
{
    QStringList urls;
    for (const QString& argument : arguments) {
        if (argument.startsWith(QLatin1Char('-')))
            continue;
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty() && argument.contains(QLatin1Char(':')))
            urls.append(argument);
    }
    return urls;
}

QString SingleInstance::socketPath() const
{
    return m_folder + QStringLiteral("/instance.sock");
}

bool SingleInstance::openLockFolder()
{
    if (m_lockFd >= 0)
        return true;
    QString error;
    if (!XdgPaths::ensurePrivateDir(m_folder, &error)) {
        qCWarning(lcInstance).noquote() << "cannot use" << m_folder << "for the single-instance socket:" << error;
        return false;
    }
    // The file stays (removing it would let two processes lock two files of
    // one name); the flock on it is what counts, and it ends with the
    // process that holds it.
    const QByteArray path = QFile::encodeName(m_folder + QStringLiteral("/instance.lock"));
    m_lockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (m_lockFd < 0) {
        qCWarning(lcInstance).noquote() << "cannot open the instance lock in" << m_folder << ":"
                                        << QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool SingleInstance::tryLock()
{
    if (m_locked)
        return true;
    while (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    m_locked = true;
    // Who holds it, for a person looking: the process id, the program and the
    // computer, one a line.
    char host[256] {};
    ::gethostname(host, sizeof host - 1);
    const QByteArray holder = QByteArray::number(qint64(::getpid())) + "\npomarel\n" + host + '\n';
    if (::ftruncate(m_lockFd, 0) == 0)
        [[maybe_unused]] const ssize_t written = ::pwrite(m_lockFd, holder.constData(), size_t(holder.size()), 0);
    return true;
}

void SingleInstance::unlock()
{
    if (!m_locked)
        return;
    ::flock(m_lockFd, LOCK_UN);
    m_locked = false;
}

SingleInstance::Role SingleInstance::start(const QStringList& urls, int waitMs)
{
    if (!openLockFolder())
        return Role::Alone;
    // The lock holder serves the socket. While another copy holds it, that
    // copy is running or still starting up: keep offering it the URLs, but
    // never run beside it.
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (forward(urls) != Sent::NotServed)
            return Role::Forwarded;
        if (tryLock())
            return Role::Primary;
        if (deadline.hasExpired())
            break;
        QThread::msleep(kRetryMs);
    }
    qCWarning(lcInstance) << "another copy holds the instance lock but takes nothing";
    return Role::Unanswered;
}

SingleInstance::HandOver SingleInstance::handOver(const QStringList& urls, int waitMs)
{
    return offer(urls, waitMs, false);
}

SingleInstance::HandOver SingleInstance::handOverOnceServed(const QStringList& urls, int waitMs)
{
    return offer(urls, waitMs, true);
}

SingleInstance::HandOver SingleInstance::offer(const QStringList& urls, int waitMs, bool copyStarted)
{
    if (!openLockFolder())
        return HandOver::NoCopy;
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        switch (forward(urls)) {
        case Sent::Written:
            return HandOver::Delivered;
        case Sent::Lost:
            return HandOver::Undelivered;
        case Sent::NotServed:
            break;
        }
        // Nobody serves the socket. A free lock means no copy runs (the one
        // that will be started takes the lock itself), unless one was started
        // for these URLs just now and has yet to take it.
        if (!copyStarted && tryLock()) {
            unlock();
            return HandOver::NoCopy;
        }
        if (deadline.hasExpired())
            return HandOver::Undelivered;
        QThread::msleep(kRetryMs);
    }
}

SingleInstance::Role SingleInstance::claim()
{
    if (!openLockFolder())
        return Role::Alone;
    return tryLock() ? Role::Primary : Role::Forwarded;
}

SingleInstance::Sent SingleInstance::forward(const QStringList& urls) const
{
    QByteArray message = QJsonDocument(QJsonObject {{QStringLiteral("urls"), QJsonArray::fromStringList(urls)}})
                             .toJson(QJsonDocument::Compact);
    message += '\n';
    if (message.size() > kMaxMessage) {
        qCWarning(lcInstance) << "the URLs are too long to hand over";
        return Sent::Lost;
    }
    const std::optional<sockaddr_un> address = socketAddress(socketPath());
    if (!address)
        return Sent::NotServed;

    // Non-blocking throughout: a copy that is stopped with a full backlog
    // refuses the connection at once instead of holding this process.
    Descriptor socket {::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (socket.fd < 0)
        return Sent::NotServed;
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return Sent::NotServed;
    if (!peerIsSameUser(socket.fd)) {
        qCWarning(lcInstance) << "the instance socket belongs to another user; not using it";
        return Sent::Lost;
    }
    if (!writeAll(socket.fd, message, QDeadlineTimer(kWriteWaitMs))) {
        qCWarning(lcInstance) << "the hand-over to the running copy broke off";
        return Sent::Lost;
    }
    // The answer only confirms: a copy that is stopped reads the message
    // from the socket when it runs again.
    readLine(socket.fd, QDeadlineTimer(kAnswerWaitMs));
    return Sent::Written;
}

bool SingleInstance::serve(SenderCheck check)
{
    if (!m_locked)
        return false;
    if (m_server)
        return true;
    const std::optional<sockaddr_un> address = socketAddress(socketPath());
    const auto fail = [this](const char* what) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        qCWarning(lcInstance).noquote() << "cannot serve" << socketPath() + QStringLiteral(":")
                                        << (*what ? QString::fromLatin1(what) + QLatin1Char(' ') + reason : reason);
        return false;
    };
    if (!address) {
        errno = ENAMETOOLONG;
        return fail("");
    }
    // The lock is ours, so a socket file left here is from a copy that ended
    // without removing it.
    const QByteArray path = QFile::encodeName(socketPath());
    if (::unlink(path.constData()) != 0 && errno != ENOENT)
        return fail("a file there cannot be removed:");
    Descriptor server {::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (server.fd < 0)
        return fail("no socket:");
    if (::bind(server.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return fail("");
    auto served = std::make_unique<Server>(*this, std::exchange(server.fd, -1), std::move(check));
    if (!served->running()) {
        ::unlink(path.constData());
        errno = EAGAIN;
        return fail("no thread to serve it on:");
    }
    // The folder is the user's own (0700) already; the socket is too.
    if (::chmod(path.constData(), 0600) != 0 || !served->listen()) {
        const int error = errno;
        ::unlink(path.constData());
        errno = error;
        return fail("");
    }
    m_server = std::move(served);
    // While quitting, a new start must not hand its URLs to this copy: it
    // finds no socket and waits for the lock instead (as a relaunch does).
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &SingleInstance::stopServing);
    return true;
}

void SingleInstance::stopServing()
{
    if (!m_server)
        return;
    // First the file, so that no new start finds the socket while it closes.
    ::unlink(QFile::encodeName(socketPath()).constData());
    m_server.reset();
}

} // namespace pomarel
