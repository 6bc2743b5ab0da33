#include "Services/Hooks/HookConnection.h"

#include "Platform/ProcFs.h"

#include <cerrno>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pomarel {

namespace {

qint32 ownPid()
{
    static const qint32 pid = getpid();
    return pid;
}

} // namespace

HookConnection::HookConnection(
    std::shared_ptr<EpollReactor> reactor, int fd, qint32 peer, Timing timing, std::shared_ptr<HookBacklog> backlog)
    : m_reactor(std::move(reactor))
    , m_fd(fd)
    , m_peer(peer > 0 && peer != ownPid() ? peer : 0)
    , m_timing(timing)
    , m_backlog(std::move(backlog))
{ }

HookConnection::~HookConnection()
{
    // Whoever took the request has let go of it.
    if (m_admittedBytes >= 0)
        m_backlog->release(m_admittedBytes);
    // Only a connection that never ran on the reactor still owns its socket.
    if (m_fd >= 0)
        ::close(m_fd);
}

void HookConnection::start(Handlers handlers, std::function<void()> onClosed)
{
    m_handlers = std::move(handlers);
    m_onClosed = std::move(onClosed);
    // Watches and timers capture `this`: the server keeps the connection alive
    // until close(), which removes them all.
    m_watch = m_reactor->watch(m_fd, EPOLLIN, [this](std::uint32_t events) {
        switch (m_phase) {
        case Phase::Reading:
            readAvailable();
            break;
        case Phase::Held:
            // Only hang-up and error are watched here: a peer that merely
            // ended its writing side still waits for the reply.
            if (events & (EPOLLHUP | EPOLLERR))
                peerGone();
            break;
        case Phase::Writing:
            if (events & (EPOLLHUP | EPOLLERR))
                writeFinished(false);
            else
                writeSome();
            break;
        case Phase::Acknowledging:
            readAcknowledgement();
            break;
        case Phase::Closed:
            break;
        }
    });
    if (m_watch == 0) {
        close();
        return;
    }
    m_deadline = m_reactor->after(m_timing.requestDeadline, [this] {
        m_deadline = 0;
        if (m_phase == Phase::Reading)
            close();
    });
}

void HookConnection::readAvailable()
{
    thread_local char chunk[readChunk];
    bool endOfFile = false;
    for (;;) {
        const ssize_t count = ::read(m_fd, chunk, sizeof chunk);
        if (count > 0) {
            m_buffer.append(chunk, count);
            if (m_buffer.size() > maxRequestBytes) {
                close();
                return;
            }
            // The scanner sees each byte once, so a sender that writes a
            // byte at a time costs no more than one that writes it all.
            const JSONObjectScanner::State state = m_scanner.feed(QByteArrayView(chunk, count));
            if (state == JSONObjectScanner::State::Invalid) {
                close();
                return;
            }
            // A whole object has come: nothing after it is read anyway.
            if (state == JSONObjectScanner::State::Complete)
                break;
            continue;
        }
        if (count == 0) {
            endOfFile = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        close();
        return;
    }
    if (m_scanner.state() == JSONObjectScanner::State::Complete) {
        const std::optional<JSONValue> value = JSONValue::parse(m_buffer);
        // More bytes cannot mend an object that closed but does not parse.
        if (value && value->isObject())
            dispatch(*value);
        else
            close();
    } else if (endOfFile) {
        close();
    }
}

void HookConnection::shed()
{
    if (m_phase == Phase::Reading)
        readAvailable();
    if (m_phase == Phase::Reading)
        close();
}

void HookConnection::dispatch(const JSONValue& object)
{
    const std::optional<qint32> caller = m_peer > 0 ? std::optional<qint32>(m_peer) : std::nullopt;
    if (m_handlers.request) {
        if (std::optional<HookRequest> request = HookRequest::from(object)) {
            if (!admit())
                return;
            hold(true, true);
            request->caller = caller;
            m_handlers.request(std::move(*request), shared_from_this());
            return;
        }
    }
    if (m_handlers.antigravity) {
        if (std::optional<AntigravityHookEvent> event = AntigravityHookEvent::from(object)) {
            if (!admit())
                return;
            hold(true, false);
            event->caller = caller;
            m_handlers.antigravity(std::move(*event), shared_from_this());
            return;
        }
    }
    if (m_handlers.agent) {
        if (std::optional<AgentHookEvent> event = AgentHookEvent::from(object)) {
            if (!admit())
                return;
            // A plugin runs inside its agent: its process has no hook parent
            // that could leave it orphaned.
            hold(!AgentHookEvent::isPlugin(event->source), event->effect() == AgentHookEvent::Effect::ask);
            event->caller = caller;
            m_handlers.agent(std::move(*event), shared_from_this());
            return;
        }
    }
    close();
}

bool HookConnection::admit()
{
    if (!m_backlog->admit(m_buffer.size())) {
        m_backlog->refused();
        close();
        return false;
    }
    m_admittedBytes = m_buffer.size();
    return true;
}

void HookConnection::hold(bool orphanEnds, bool answerable)
{
    m_reactor->cancel(m_deadline);
    m_deadline = 0;
    m_phase = Phase::Held;
    m_buffer = QByteArray();
    m_scanner.reset();
    m_reactor->rewatch(m_watch, 0);
    m_watchesOrphan = orphanEnds;
    // A request that only tells of an event is closed as soon as it has been
    // handled, long before the first look at its peer: reading the peer's
    // process for each of them would be most of the socket's own work in a
    // burst of events. One still held at the first look is read then.
    if (answerable)
        notePeer();
    m_tick = m_reactor->after(m_timing.watchEvery, [this] { watchTick(); });
}

void HookConnection::notePeer()
{
    if (m_peerNoted)
        return;
    m_peerNoted = true;
    if (m_peer <= 0)
        return;
    if (const std::optional<ProcFs::Stat> stat = ProcFs::readStat(m_peer)) {
        m_peerStartTicks = stat->startTicks;
        m_peerParent = stat->ppid;
    }
}

void HookConnection::watchTick()
{
    m_tick = 0;
    if (m_phase != Phase::Held)
        return;
    notePeer();
    if (isPeerGone()) {
        peerGone();
        return;
    }
    m_tick = m_reactor->after(m_timing.watchEvery, [this] { watchTick(); });
}

bool HookConnection::isPeerGone() const
{
    // Hang-up: the peer closed its end entirely (a peer that only ended its
    // writing side shows no hang-up and is still there).
    pollfd socket {m_fd, 0, 0};
    if (::poll(&socket, 1, 0) > 0 && (socket.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return true;
    if (m_peer <= 0)
        return false;
    if (!m_peerStartTicks)
        return true; // it was gone before the request was held
    const std::optional<ProcFs::Stat> stat = ProcFs::readStat(m_peer);
    if (!stat || stat->isZombie() || stat->startTicks != *m_peerStartTicks)
        return true;
    // An orphan is adopted by pid 1 or by the session's subreaper (the user's
    // systemd on a desktop), so any change of parent means the hook's agent
    // has gone.
    return m_watchesOrphan && (stat->ppid == 1 || stat->ppid != m_peerParent);
}

void HookConnection::peerGone()
{
    m_gone = true;
    std::function<void()> handler = std::exchange(m_goneHandler, nullptr);
    close();
    if (handler)
        handler();
}

QFuture<bool> HookConnection::onReactor(std::function<void(Promise)> work)
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    if (!m_reactor->post([self = shared_from_this(), work = std::move(work), promise] { work(promise); }))
        finish(promise, false);
    return future;
}

void HookConnection::finish(const Promise& promise, bool result)
{
    promise->addResult(result);
    promise->finish();
}

QFuture<bool> HookConnection::respond(std::optional<QByteArray> reply)
{
    // Closing without a reply answers false whatever happens, so nobody needs
    // to hear when it is done: the close is only posted. (Every event that
    // needs no answer ends this way.)
    if (!reply) {
        m_reactor->post([self = shared_from_this()] {
            if (self->m_phase == Phase::Held)
                self->close();
        });
        return QtFuture::makeReadyFuture(false);
    }
    return onReactor([this, reply = std::move(reply)](Promise promise) {
        // Closed, or another reply is being written (which will close it).
        if (m_phase != Phase::Held) {
            finish(promise, false);
            return;
        }
        notePeer();
        if (!reply || reply->size() > maxReplyBytes || isPeerGone()) {
            close();
            finish(promise, false);
            return;
        }
        startWrite(*reply, false, std::move(promise));
    });
}

QFuture<bool> HookConnection::deliver(QByteArray reply)
{
    return onReactor([this, reply = std::move(reply)](Promise promise) {
        if (m_phase != Phase::Held) {
            finish(promise, false);
            return;
        }
        notePeer();
        if (reply.size() > maxReplyBytes || isPeerGone()) {
            close();
            finish(promise, false);
            return;
        }
        startWrite(reply, true, std::move(promise));
    });
}

void HookConnection::onGone(std::function<void()> handler)
{
    m_reactor->post([self = shared_from_this(), handler = std::move(handler)]() mutable {
        if (self->m_gone)
            handler();
        else if (self->m_phase != Phase::Closed)
            self->m_goneHandler = std::move(handler);
    });
}

void HookConnection::startWrite(QByteArray bytes, bool thenAcknowledge, Promise promise)
{
    m_reactor->cancel(m_tick);
    m_tick = 0;
    m_phase = Phase::Writing;
    m_buffer = std::move(bytes);
    m_written = 0;
    m_thenAcknowledge = thenAcknowledge;
    m_promise = std::move(promise);
    m_lastProgress = Clock::now();
    writeSome();
}

void HookConnection::writeSome()
{
    while (m_written < m_buffer.size()) {
        const ssize_t count
            = ::send(m_fd, m_buffer.constData() + m_written, size_t(m_buffer.size() - m_written), MSG_NOSIGNAL);
        if (count > 0) {
            m_written += count;
            m_lastProgress = Clock::now();
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_reactor->rewatch(m_watch, EPOLLOUT);
            if (m_deadline == 0)
                armWriteStall();
            return;
        }
        writeFinished(false);
        return;
    }
    writeFinished(true);
}

void HookConnection::armWriteStall()
{
    m_deadline = m_reactor->at(m_lastProgress + m_timing.writeStall, [this] {
        m_deadline = 0;
        if (m_phase != Phase::Writing)
            return;
        if (Clock::now() - m_lastProgress >= m_timing.writeStall)
            writeFinished(false);
        else
            armWriteStall(); // progress was made since: wait out the rest
    });
}

void HookConnection::writeFinished(bool ok)
{
    m_reactor->cancel(m_deadline);
    m_deadline = 0;
    m_buffer = QByteArray();
    if (ok && m_thenAcknowledge) {
        startAcknowledgement();
        return;
    }
    Promise promise = std::exchange(m_promise, nullptr);
    close();
    finish(promise, ok);
}

void HookConnection::startAcknowledgement()
{
    // The peer reads end-of-file after the reply but can still write.
    if (::shutdown(m_fd, SHUT_WR) != 0) {
        acknowledged(false);
        return;
    }
    m_phase = Phase::Acknowledging;
    m_reactor->rewatch(m_watch, EPOLLIN);
    m_deadline = m_reactor->after(m_timing.acknowledgementWait, [this] {
        m_deadline = 0;
        acknowledged(false);
    });
}

void HookConnection::readAcknowledgement()
{
    char chunk[maxAcknowledgementBytes];
    for (;;) {
        const ssize_t count = ::read(m_fd, chunk, sizeof chunk);
        if (count > 0) {
            m_buffer.append(chunk, count);
            if (m_buffer.size() > maxAcknowledgementBytes) {
                acknowledged(false);
                return;
            }
            continue;
        }
        if (count == 0) {
            // Only an explicit {"delivered":true} counts: a peer that ends
            // its side without a word may have dropped the answer.
            const std::optional<JSONValue> report = JSONValue::parse(m_buffer);
            const std::optional<JSONValue> delivered = report ? (*report)[u"delivered"] : std::nullopt;
            acknowledged(delivered && delivered->boolValue().value_or(false));
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        acknowledged(false);
        return;
    }
}

void HookConnection::acknowledged(bool delivered)
{
    Promise promise = std::exchange(m_promise, nullptr);
    close();
    finish(promise, delivered);
}

void HookConnection::close()
{
    if (m_phase == Phase::Closed)
        return;
    m_phase = Phase::Closed;
    m_goneHandler = nullptr;
    m_reactor->cancel(m_deadline);
    m_reactor->cancel(m_tick);
    m_deadline = m_tick = 0;
    // Closing the socket, which nothing else holds, takes it out of epoll.
    m_reactor->forget(m_watch);
    m_watch = 0;
    ::close(m_fd);
    m_fd = -1;
    m_buffer = QByteArray();
    // A reply cut short by the server's stop fails.
    if (Promise promise = std::exchange(m_promise, nullptr))
        finish(promise, false);
    if (std::function<void()> onClosed = std::exchange(m_onClosed, nullptr))
        onClosed();
}

} // namespace pomarel
