#include "Platform/SingleInstance.h"

#include "Platform/XdgPaths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstance, "pomarel.instance")

namespace pomarel {

namespace {

constexpr qint64 kMaxMessage = 64 * 1024;
constexpr int kReadTimeoutMs = 2000;
constexpr int kAnswerWaitMs = 500;
constexpr int kWriteWaitMs = 500;
constexpr int kHandOverWaitMs = 1000;
constexpr int kRetryMs = 20;

bool peerIsSameUser(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == geteuid();
}

// The process at the other end of `fd` (as it was when it connected), or 0.
qint32 peerProcess(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return 0;
    return qint32(credentials.pid);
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

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder))
{ }

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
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
    if (m_lock)
        return true;
    QString error;
    if (!XdgPaths::ensurePrivateDir(m_folder, &error)) {
        qCWarning(lcInstance).noquote() << "cannot use" << m_folder << "for the single-instance socket:" << error;
        return false;
    }
    m_lock = std::make_unique<QLockFile>(m_folder + QStringLiteral("/instance.lock"));
    // Only a lock whose process is gone is stale, however old it is.
    m_lock->setStaleLockTime(0);
    return true;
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
        if (m_lock->tryLock(0))
            return Role::Primary;
        if (deadline.hasExpired())
            break;
        QThread::msleep(kRetryMs);
    }
    qCWarning(lcInstance) << "another copy holds the instance lock but takes nothing";
    return Role::Unanswered;
}

SingleInstance::HandOver SingleInstance::handOver(const QStringList& urls)
{
    if (!openLockFolder())
        return HandOver::NoCopy;
    const QDeadlineTimer deadline(kHandOverWaitMs);
    for (;;) {
        switch (forward(urls)) {
        case Sent::Written:
            return HandOver::Delivered;
        case Sent::Lost:
            return HandOver::Undelivered;
        case Sent::NotServed:
            break;
        }
        // Nobody serves the socket. A free lock means no copy runs; the one
        // that will be started takes the lock itself.
        if (m_lock->tryLock(0)) {
            m_lock->unlock();
            return HandOver::NoCopy;
        }
        if (deadline.hasExpired())
            return HandOver::Undelivered;
        QThread::msleep(kRetryMs);
    }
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
    const QByteArray path = QFile::encodeName(socketPath());
    sockaddr_un address {};
    if (size_t(path.size()) >= sizeof address.sun_path)
        return Sent::NotServed;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    // Non-blocking throughout: a copy that is stopped with a full backlog
    // refuses the connection at once instead of holding this process.
    Descriptor socket {::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (socket.fd < 0)
        return Sent::NotServed;
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Sent::NotServed;
    if (!peerIsSameUser(socket.fd)) {
        qCWarning(lcInstance) << "the instance socket belongs to another user; not using it";
        return Sent::Lost;
    }
    if (!writeAll(socket.fd, message, QDeadlineTimer(kWriteWaitMs))) {
        qCWarning(lcInstance) << "the hand-over to the running copy broke off";
        return Sent::Lost;
    }
    // The answer only confirms: a copy that is stopped or busy reads the
    // message from the socket when it runs again.
    readLine(socket.fd, QDeadlineTimer(kAnswerWaitMs));
    return Sent::Written;
}

bool SingleInstance::serve()
{
    if (!m_lock || !m_lock->isLocked())
        return false;
    // The lock is ours, so a socket file left here is from a copy that ended
    // without removing it.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        qCWarning(lcInstance).noquote() << "cannot serve" << socketPath() << ":" << m_server->errorString();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    // While quitting, a new start must not hand its URLs to this copy: it
    // finds no socket and waits for the lock instead (as a relaunch does).
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, m_server, &QLocalServer::close);
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(int(socket->socketDescriptor()))) {
            qCWarning(lcInstance) << "refused a connection from another user";
            socket->abort();
            continue;
        }
        QPointer<QLocalSocket> guard(socket);
        QTimer::singleShot(kReadTimeoutMs, socket, [guard] {
            if (guard)
                guard->abort();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxMessage)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxMessage);
            const QJsonDocument document = QJsonDocument::fromJson(line);
            const QJsonValue urls = document.object().value(QStringLiteral("urls"));
            if (!document.isObject() || !urls.isArray()) {
                qCWarning(lcInstance) << "ignored a malformed message on the instance socket";
                socket->abort();
                return;
            }
            QStringList list;
            for (const QJsonValue& url : urls.toArray()) {
                if (url.isString())
                    list.append(url.toString());
            }
            // Before the answer: the sender is still there to be looked at.
            Q_EMIT received(list, peerProcess(int(socket->socketDescriptor())));
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
        });
    }
}

} // namespace pomarel
