/*
 * Opens a non-blocking Unix-domain stream socket, upgrades it to WebSocket and exchanges frames on
 * a reactor's thread. Once start has connected, connected checks the peer and queues the upgrade
 * request, readHead waits for the response head, and from then on onEvents alternates readMore,
 * which fills m_in, with readFrames, which decodes it. Outgoing frames pass through m_out, which
 * other threads may fill under m_lock while flush drains it on the reactor's thread. A connection
 * that dies before it is open leaves through fail, a later one through end; both set the stage to
 * ended, so later events find nothing to do.
 */
#include "Services/Codex/CodexSocket.h"

#include "Platform/Crypto.h"
#include "Platform/PeerCredentials.h"
#include "Services/Codex/WebSocketFrame.h"

#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pomarel {

namespace {

constexpr qsizetype readChunk = 65536;
// Compact the receive buffer once this much of its front is consumed.
constexpr qsizetype compactAfter = 256 * 1024;
// Reads per readiness event before other sockets on the reactor get a turn.
constexpr int readsPerEvent = 16;

// A WebSocket client must mask its frames with unpredictable bytes, so when no random bytes are to
// be had the caller gets nothing and sends nothing.
std::optional<WebSocketFrame::Mask> freshMask()
{
    const std::optional<QByteArray> bytes = Crypto::randomBytes(4);
    if (!bytes || bytes->size() != 4)
        return std::nullopt;
    WebSocketFrame::Mask mask {};
    std::memcpy(mask.data(), bytes->constData(), 4);
    return mask;
}

} // namespace

void CodexSocket::open(
    std::shared_ptr<EpollReactor> reactor, const QString& path, Handlers handlers, Opened opened, Limits limits)
{
    // Posted rather than called, so that even an early refusal reaches `opened` on the reactor's
    // thread. It moves `opened` away and may therefore run only once, which the returns below
    // ensure.
    const auto refuse = [&](Failure failure) {
        reactor->post([opened = std::move(opened), failure] { opened(nullptr, failure); });
    };
    if (path.toUtf8().size() > maxPathBytes)
        return refuse(Failure::pathTooLong);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return refuse(Failure::unavailable);
    // From here the object owns the descriptor, and the posted closure keeps the object alive
    // until start has run.
    std::shared_ptr<CodexSocket> socket(
        new CodexSocket(reactor, fd, std::move(handlers), std::move(opened), limits));
    reactor->post([socket, path] { socket->start(path); });
}

CodexSocket::CodexSocket(
    const std::shared_ptr<EpollReactor>& reactor, int fd, Handlers handlers, Opened opened, Limits limits)
    : m_reactor(reactor.get())
    , m_weakReactor(reactor)
    , m_fd(fd)
    , m_handlers(std::move(handlers))
    , m_opened(std::move(opened))
    , m_limits(limits)
{
}

// The descriptor is closed only here, when nobody holds the object any more. Closing it earlier
// could let another thread's shutdown or send hit an unrelated descriptor that got the same
// number.
CodexSocket::~CodexSocket()
{
    ::close(m_fd);
}

void CodexSocket::start(const QString& path)
{
    m_loopThread = std::this_thread::get_id();
    std::weak_ptr<CodexSocket> weak = weak_from_this();
    // The timer holds the socket weakly, so a pending deadline doesn't prolong its life. The stage
    // tells how far the opening got: still connecting means unavailable, later means handshake.
    m_openTimer = m_reactor->after(m_limits.openDeadline, [weak] {
        if (const auto self = weak.lock()) {
            self->m_openTimer = 0;
            self->fail(self->m_stage == Stage::connecting ? Failure::unavailable : Failure::handshake);
        }
    });

    const QByteArray bytes = path.toUtf8();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // open has limited the path to 103 bytes and the address starts zeroed, so the copy fits
    // Linux's 108-byte sun_path and stays null-terminated.
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return connected();
    if (errno != EINPROGRESS)
        return fail(Failure::unavailable);
    m_watching = EPOLLOUT;
    // The callback holds the socket strongly: a watched connection lives on without any other
    // owner until fail or end removes the watch.
    m_watch = m_reactor->watch(m_fd, m_watching, [self = shared_from_this()](std::uint32_t events) {
        self->onEvents(events);
    });
    if (m_watch == 0)
        fail(Failure::unavailable);
}

void CodexSocket::connected()
{
    // The peer's user is checked before the first byte is written, so a process of another user
    // never sees the request.
    const std::optional<ucred> peer = peerCredentials(m_fd);
    if (!peer || peer->uid != ::getuid())
        return fail(Failure::unavailable);
    const std::optional<QByteArray> nonce = Crypto::randomBytes(16);
    if (!nonce)
        return fail(Failure::unavailable);
    m_key = nonce->toBase64();
    m_stage = Stage::upgrading;
    {
        std::lock_guard lock(m_lock);
        m_out.push_back(WebSocketFrame::upgradeRequest(m_key));
    }
    // When connect succeeded at once, start has set no watch yet; otherwise the one that waited
    // for EPOLLOUT is reused.
    if (m_watch == 0) {
        m_watch = m_reactor->watch(m_fd, EPOLLIN, [self = shared_from_this()](std::uint32_t events) {
            self->onEvents(events);
        });
        if (m_watch == 0)
            return fail(Failure::unavailable);
    }
    m_watching = EPOLLIN;
    m_reactor->rewatch(m_watch, m_watching);
    flush();
}

void CodexSocket::onEvents(std::uint32_t events)
{
    switch (m_stage) {
    case Stage::connecting: {
        // Readiness only says that the connect is over; SO_ERROR says whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return fail(Failure::unavailable);
        if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR))
            connected();
        return;
    }
    case Stage::upgrading:
        if (events & EPOLLOUT)
            flush();
        // The stage is looked at again because the flush above may have failed the opening.
        if (m_stage == Stage::upgrading && (events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
            readHead();
        return;
    case Stage::open:
        if (events & EPOLLOUT)
            flush();
        if (m_stage != Stage::open || !(events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
            return;
        // With 64 KiB chunks, 16 reads take at most 1 MiB per event.
        for (int i = 0; i < readsPerEvent && m_stage == Stage::open; ++i) {
            const Read read = readMore();
            // Frames are decoded before the read's outcome is acted on, so messages that came just
            // ahead of the end of the stream are still delivered.
            readFrames();
            if (read == Read::ended)
                return end();
            if (read == Read::wouldBlock)
                return;
        }
        return;
    case Stage::ended:
        return;
    }
}

// Serves only the time before the connection is open. The handlers are dropped uncalled, since
// `ended` is for opened connections, and taking m_opened out first keeps it from being called
// twice.
void CodexSocket::fail(Failure failure)
{
    if (m_stage == Stage::ended || m_stage == Stage::open)
        return;
    m_stage = Stage::ended;
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
        m_out.clear();
        m_waitingPong.reset();
    }
    if (m_watch)
        m_reactor->unwatch(std::exchange(m_watch, 0));
    if (m_openTimer)
        m_reactor->cancel(std::exchange(m_openTimer, 0));
    if (m_writeTimer)
        m_reactor->cancel(std::exchange(m_writeTimer, 0));
    m_handlers = {};
    if (auto opened = std::exchange(m_opened, nullptr))
        opened(nullptr, failure);
}

void CodexSocket::readHead()
{
    for (;;) {
        const qsizetype old = m_in.size();
        m_in.resize(old + readChunk);
        const ssize_t n = ::recv(m_fd, m_in.data() + old, size_t(readChunk), 0);
        m_in.resize(old + std::max<ssize_t>(n, 0));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0)
            return fail(Failure::handshake);
        // The blank line may straddle two reads, so the search steps back 3 bytes: if 100 scanned
        // bytes end in the first three of the four, it resumes at 97 and finds them whole.
        const qsizetype end = m_in.indexOf("\r\n\r\n", std::max<qsizetype>(0, m_headScanned - 3));
        // A blank line found beyond maxHead counts as none; the buffer is then longer than the
        // limit too, and the opening fails.
        if (end < 0 || end + 4 > m_limits.maxHead) {
            if (m_in.size() >= m_limits.maxHead)
                return fail(Failure::handshake);
            m_headScanned = m_in.size();
            continue;
        }
        const QString head = QString::fromUtf8(m_in.constData(), end + 4);
        if (!WebSocketFrame::upgraded(head, m_key))
            return fail(Failure::handshake);
        // Whatever came after the blank line is the first frames' bytes.
        m_inOffset = end + 4;
        // The stage changes before `opened` runs, and the open timer is cancelled, so the deadline
        // can't strike a connection already handed over.
        m_stage = Stage::open;
        if (m_openTimer)
            m_reactor->cancel(std::exchange(m_openTimer, 0));
        if (auto opened = std::exchange(m_opened, nullptr))
            opened(shared_from_this(), std::nullopt);
        if (m_stage != Stage::open)
            return;
        // Frames that arrived together with the head are already in m_in, and the descriptor
        // wouldn't signal them again.
        readFrames();
        // The peer may already have more, or have closed.
        return onEvents(EPOLLIN);
    }
}

CodexSocket::Read CodexSocket::readMore()
{
    // Consumed bytes are dropped only when nothing is left, or when they are at least 256 KiB and
    // half the buffer. A move thus copies no more than was consumed: with 300 KiB of 500 consumed
    // it moves 200, with 300 of 1000 it waits.
    if (m_inOffset >= m_in.size()) {
        m_in.resize(0);
        m_inOffset = 0;
    } else if (m_inOffset >= compactAfter && m_inOffset * 2 >= m_in.size()) {
        m_in.remove(0, m_inOffset);
        m_inOffset = 0;
    }
    for (;;) {
        const qsizetype old = m_in.size();
        // Doubling the capacity keeps a large message that arrives in many chunks from being
        // copied again at each read.
        if (m_in.capacity() < old + readChunk)
            m_in.reserve(std::max(m_in.capacity() * 2, old + readChunk));
        m_in.resize(old + readChunk);
        const ssize_t n = ::recv(m_fd, m_in.data() + old, size_t(readChunk), 0);
        m_in.resize(old + std::max<ssize_t>(n, 0));
        if (n > 0)
            return Read::data;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Read::wouldBlock;
        return Read::ended;
    }
}

// Decodes as many whole frames as m_in holds and leaves an incomplete one for the next read. A
// breach of the protocol ends the connection.
void CodexSocket::readFrames()
{
    while (m_stage == Stage::open) {
        // A handler or another thread may have closed the connection since the last frame; what is
        // still buffered is then not delivered.
        if (isClosed())
            return end();
        qsizetype available = m_in.size() - m_inOffset;
        // The rest of an oversized frame is thrown away as it arrives, over several reads if need
        // be, so it is never gathered in memory.
        if (m_skip > 0) {
            const qsizetype dropped = qsizetype(std::min<quint64>(m_skip, quint64(available)));
            m_inOffset += dropped;
            m_skip -= quint64(dropped);
            if (m_skip > 0)
                return;
            available -= dropped;
        }
        const QByteArrayView bytes(m_in.constData() + m_inOffset, available);
        const std::optional<WebSocketFrame::Header> header = WebSocketFrame::header(bytes);
        if (!header)
            return;
        // A server must not mask its frames, and the top bit of a 64-bit length must be zero. The
        // latter also keeps the sums below from overflowing.
        if (header->masked || (header->payloadLength >> 63) != 0)
            return end();
        const std::uint8_t opcode = header->opcode;
        const bool control = (opcode & 0x8) != 0;
        // Control frames are short and never fragmented.
        if (control && (header->payloadLength > 125 || !header->fin))
            return end();

        const bool assembling = m_assembly == Assembly::assembling;
        // The limit holds for the whole message, not for one frame: 10 MiB gathered plus a
        // fragment of 7 MiB exceeds 16 MiB. While dropping, nothing is gathered and only the
        // frame's own length counts.
        const quint64 size = header->payloadLength + (assembling ? quint64(m_partial.size()) : 0);
        if (size > quint64(m_limits.maxMessage)) {
            const bool data = opcode == 0x1 || opcode == 0x2;
            if (opcode != 0x0 && !data)
                return end();
            // These frames don't reach handleFrame, so its rules on order are applied here: no
            // continuation without a start, no new message inside another.
            if (opcode == 0x0 && m_assembly == Assembly::idle)
                return end();
            if (data && m_assembly != Assembly::idle)
                return end();
            m_partial = QByteArray();
            if (data)
                m_messageOpcode = opcode;
            // Without fin, later fragments of this message must be swallowed too, until the last
            // one brings the state back to idle.
            m_assembly = header->fin ? Assembly::idle : Assembly::dropping;
            // m_inOffset still stands at the header, so the header is skipped as well: 20 MiB
            // behind a 10-byte header makes 20971530 bytes.
            m_skip = quint64(header->headerLength) + header->payloadLength;
            continue;
        }

        const qsizetype total = header->headerLength + qsizetype(header->payloadLength);
        if (available < total)
            return;
        // The payload is handed over where it lies; the buffer is not touched
        // until the handler has returned.
        const QByteArrayView payload(bytes.data() + header->headerLength, qsizetype(header->payloadLength));
        m_inOffset += total;
        if (!handleFrame(opcode, header->fin, payload))
            return end();
    }
}

// Returns false when the connection must end: on a close frame, a breach of the order of
// fragments, or a pong that can't be queued.
bool CodexSocket::handleFrame(std::uint8_t opcode, bool fin, QByteArrayView payload)
{
    switch (opcode) {
    case 0x1:
    case 0x2:
        if (m_assembly != Assembly::idle)
            return false;
        // An unfragmented text goes straight from the receive buffer to the handler; binary
        // messages are accepted and ignored.
        if (fin) {
            if (opcode == 0x1 && m_handlers.message)
                m_handlers.message(payload);
            return true;
        }
        // Copied, because the buffer it lies in changes with the next reads.
        m_partial = payload.toByteArray();
        m_messageOpcode = opcode;
        m_assembly = Assembly::assembling;
        return true;
    case 0x0:
        if (m_assembly == Assembly::idle)
            return false;
        // Fragments of a message being dropped add nothing, but their fin is still needed to find
        // its end.
        if (m_assembly == Assembly::assembling)
            m_partial.append(payload);
        if (fin) {
            QByteArray message = std::exchange(m_partial, QByteArray());
            const bool deliver = m_assembly == Assembly::assembling && m_messageOpcode == 0x1;
            m_assembly = Assembly::idle;
            if (deliver && m_handlers.message)
                m_handlers.message(message);
        }
        return true;
    case 0x9: {
        const std::optional<WebSocketFrame::Mask> mask = freshMask();
        return mask && queue(WebSocketFrame::encode(WebSocketFrame::Opcode::pong, payload, *mask), true);
    }
    case 0xA:
        return true;
    default: // close, and every opcode the protocol does not assign
        return false;
    }
}

// The first check only saves encoding; queue checks again under the lock, since close may come in
// between.
bool CodexSocket::send(QByteArrayView text)
{
    if (isClosed())
        return false;
    const std::optional<WebSocketFrame::Mask> mask = freshMask();
    return mask && queue(WebSocketFrame::encode(WebSocketFrame::Opcode::text, text, *mask));
}

bool CodexSocket::queue(QByteArray frame, bool pong)
{
    bool first = false;
    {
        std::lock_guard lock(m_lock);
        if (m_closed)
            return false;
        if (pong && m_waitingPong) {
            // Places count from the connection's first frame, so pops don't shift them: a pong put
            // behind 3 frames when 5 were popped has place 8, and after 2 more pops its index is 8
            // - 7 = 1.
            m_out[std::size_t(*m_waitingPong - m_popped)] = std::move(frame);
            return true;
        }
        if (pong)
            m_waitingPong = m_popped + m_out.size();
        // Only the frame that finds the queue empty needs to start a flush. Otherwise one is
        // posted or running, or waits for EPOLLOUT, and will reach this frame.
        first = m_out.empty();
        m_out.push_back(std::move(frame));
    }
    if (!first)
        return true;
    // Posted even on the reactor's own thread: flush may call end, which frees the buffer a
    // handler's payload may still lie in.
    std::function<void()> flushing = [self = shared_from_this()] { self->flush(); };
    if (std::this_thread::get_id() == m_loopThread.load())
        m_reactor->post(std::move(flushing));
    else if (const std::shared_ptr<EpollReactor> reactor = m_weakReactor.lock())
        reactor->post(std::move(flushing));
    return true;
}

void CodexSocket::popFront()
{
    // close may have emptied the queue while flush was sending without the lock.
    if (m_out.empty())
        return;
    m_out.pop_front();
    ++m_popped;
}

void CodexSocket::flush()
{
    if (m_stage != Stage::upgrading && m_stage != Stage::open)
        return;
    for (;;) {
        QByteArray front;
        {
            std::lock_guard lock(m_lock);
            if (m_out.empty())
                break;
            // A shared copy keeps the bytes alive during the send, which runs without the lock,
            // even if close clears the queue.
            front = m_out.front();
            // Once its first byte may be on the wire, the pong is no longer
            // replaced.
            if (m_waitingPong == m_popped)
                m_waitingPong.reset();
        }
        const ssize_t n
            = ::send(m_fd, front.constData() + m_outOffset, size_t(front.size() - m_outOffset), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Stalled: the frame must be gone within the write deadline.
            if (!m_writeTimer) {
                // Armed once per stalled frame and cancelled when that frame is out, so partial
                // progress doesn't extend it. Before the connection is open it does nothing, as
                // the open deadline governs.
                m_writeTimer = m_reactor->after(m_limits.writeDeadline, [weak = weak_from_this()] {
                    if (const auto self = weak.lock()) {
                        self->m_writeTimer = 0;
                        if (self->m_stage == Stage::open)
                            self->end();
                    }
                });
            }
            break;
        }
        if (n <= 0)
            return m_stage == Stage::upgrading ? fail(Failure::handshake) : end();
        // After a partial write the same frame is taken again from the offset: 400 of 1000 bytes
        // sent leaves 600 for the next round.
        m_outOffset += n;
        if (m_outOffset < front.size())
            continue;
        m_outOffset = 0;
        if (m_writeTimer)
            m_reactor->cancel(std::exchange(m_writeTimer, 0));
        std::lock_guard lock(m_lock);
        popFront();
    }
    updateWatch();
}

void CodexSocket::updateWatch()
{
    if (!m_watch)
        return;
    bool pending = false;
    {
        std::lock_guard lock(m_lock);
        pending = !m_out.empty();
    }
    // EPOLLOUT is asked for only while frames wait, as a socket with room to write would otherwise
    // report itself ready without need.
    const std::uint32_t wanted = EPOLLIN | (pending ? std::uint32_t(EPOLLOUT) : 0u);
    if (wanted != m_watching && m_reactor->rewatch(m_watch, wanted))
        m_watching = wanted;
}

// Doesn't touch the stage, the watch or the handlers, which belong to the reactor's thread; the
// shutdown wakes that thread, and end does the rest there.
void CodexSocket::close()
{
    {
        std::lock_guard lock(m_lock);
        if (m_closed)
            return;
        m_closed = true;
        m_out.clear();
        m_waitingPong.reset();
    }
    // The reader sees the end of the stream and ends the connection.
    ::shutdown(m_fd, SHUT_RDWR);
}

bool CodexSocket::isClosed() const
{
    return m_closed.load(std::memory_order_acquire);
}

void CodexSocket::end()
{
    if (m_stage != Stage::open)
        return;
    m_stage = Stage::ended;
    close();
    if (m_watch)
        m_reactor->unwatch(std::exchange(m_watch, 0));
    if (m_writeTimer)
        m_reactor->cancel(std::exchange(m_writeTimer, 0));
    m_in = QByteArray();
    m_partial = QByteArray();
    // The handler is moved to a local, so it can run after the members are cleared and is called
    // only once.
    const std::function<void()> ended = std::move(m_handlers.ended);
    m_handlers = {};
    if (ended)
        ended();
}

} // namespace pomarel
