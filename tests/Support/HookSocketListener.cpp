/*
 * Runs a Unix socket server on its own thread and passes each finished exchange to the test
 * through a locked queue. serve() takes one connection at a time, exchange() reads the request and
 * carries out what the responder decides, and nextExchange() waits for the result. Both
 * constructors end in start(), and the thread exists only if the socket could be bound and
 * listens. A pipe tells the thread to stop.
 */
#include "Support/HookSocketListener.h"

#include "Services/Hooks/JSONObjectScanner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pomarel::test {

HookSocketListener::HookSocketListener(const QString& path, QByteArray reply)
    : m_path(path)
    , m_responder([reply = std::move(reply)](const QByteArray&) {
        // A plain reply is written and the connection closed at once.
        return Response {Response::Action::close, reply};
    })
{
    start();
}

HookSocketListener::HookSocketListener(const QString& path, Responder responder)
    : m_path(path)
    , m_responder(std::move(responder))
{
    start();
}

void HookSocketListener::start()
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    const QByteArray encoded = QFile::encodeName(m_path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero, which the cleared struct supplies: where
    // sun_path has 108 bytes, 107 is the longest path accepted.
    if (encoded.size() >= qsizetype(sizeof address.sun_path) || pipe(m_wake) != 0)
        return;
    std::memcpy(address.sun_path, encoded.constData(), encoded.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket file left at this path would make bind() fail.
    unlink(encoded.constData());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        if (fd >= 0)
            close(fd);
        return;
    }
    // Set before the thread starts, because serve() reads it without a lock, and only on success,
    // because listening() goes by it.
    m_fd = fd;
    m_thread = std::thread([this] { serve(); });
}

HookSocketListener::~HookSocketListener()
{
    if (m_thread.joinable()) {
        // This byte ends the endless poll() in serve(). It is noticed only between connections, so
        // the join may have to wait for an exchange in progress, such as a held one with up to 10
        // s to go.
        const char stop = 's';
        (void)!write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    if (m_fd >= 0) {
        close(m_fd);
        unlink(QFile::encodeName(m_path).constData());
    }
    for (const int fd : m_wake) {
        if (fd >= 0)
            close(fd);
    }
}

std::optional<QByteArray> HookSocketListener::next(std::chrono::milliseconds timeout)
{
    std::optional<Exchange> exchange = nextExchange(timeout);
    if (!exchange)
        return std::nullopt;
    return std::move(exchange->request);
}

std::optional<HookSocketListener::Exchange> HookSocketListener::nextExchange(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_lock);
    // The predicate also finds an exchange queued before this call, and ignores spurious wake-ups.
    if (!m_arrived.wait_for(lock, timeout, [this] { return !m_received.empty(); }))
        return std::nullopt;
    Exchange exchange = std::move(m_received.front());
    m_received.pop_front();
    return exchange;
}

void HookSocketListener::serve()
{
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        const int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Done without the lock, so the test can take earlier exchanges while a client is being
        // held.
        Exchange done = exchange(client);
        close(client);
        {
            std::lock_guard lock(m_lock);
            m_received.push_back(std::move(done));
        }
        m_arrived.notify_all();
    }
}

HookSocketListener::Exchange HookSocketListener::exchange(int fd) const
{
    Exchange done;
    done.request = readRequest(fd);
    const Response response = m_responder(done.request);
    // Without MSG_NOSIGNAL, a peer that has already gone would raise SIGPIPE and end the test
    // process.
    if (!response.answer.isEmpty())
        (void)!send(fd, response.answer.constData(), size_t(response.answer.size()), MSG_NOSIGNAL);
    if (response.action == Response::Action::close)
        return done;
    // Only the writing side ends: the peer sees end-of-file but can still send, and that goes to
    // afterAnswer.
    if (response.action == Response::Action::answer)
        shutdown(fd, SHUT_WR);
    // Read until the peer closes, for at most 10 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, int(left.count())) <= 0)
            return done;
        char chunk[4096];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        // A read error, such as a reset, counts as closed just like end-of-file; a timeout above
        // leaves peerClosed false.
        if (got <= 0) {
            done.peerClosed = true;
            return done;
        }
        done.afterAnswer.append(chunk, got);
    }
}

QByteArray HookSocketListener::readRequest(int fd) const
{
    // Like the hook server: stop at the end of one object without waiting for
    // the peer to finish its side.
    QByteArray bytes;
    JSONObjectScanner scanner;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The 5 s cover the whole request, not each read. On a timeout, an error or an early end, the
    // bytes so far are returned even if the object is incomplete.
    while (scanner.state() == JSONObjectScanner::State::Incomplete) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd pfd {fd, POLLIN, 0};
        if (poll(&pfd, 1, int(left.count())) <= 0)
            break;
        char chunk[4096];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0)
            break;
        bytes.append(chunk, got);
        scanner.feed(QByteArrayView(chunk, got));
    }
    return bytes;
}

} // namespace pomarel::test
