/*
 * A blocking Unix socket server is driven by the test one call at a time: accept(), then
 * readHead(), then upgrade(), then frames either way. Everything received gathers in m_in, from
 * which readHead() and readFrame() cut whole pieces, leaving the rest for the next call.
 * readHead() also keeps the key that upgrade() answers. One client is held at a time, and hangUp()
 * clears its state.
 */
#include "Support/WebSocketPeer.h"

#include "Services/Codex/WebSocketFrame.h"

#include <QList>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pomarel::test {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Waits until `fd` has data or its other end has closed, since poll() reports both; the recv()
// that follows tells them apart. The time left is worked out anew each round, so signals do not
// lengthen the wait.
bool waitReadable(int fd, SteadyClock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() < 0)
            return false;
        pollfd entry {fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, int(left.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

WebSocketPeer::WebSocketPeer(const QString& path)
    : m_path(path)
{
    const QByteArray bytes = path.toUtf8();
    sockaddr_un address {};
    // The path needs room for its closing zero, which the zeroed struct supplies, so a path
    // exactly as long as the array is refused too. After this or a later failure m_listener stays
    // -1 and listening() is false.
    if (bytes.size() >= qsizetype(sizeof address.sun_path))
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    ::unlink(bytes.constData());
    // bind() fails when the path exists, hence the unlink() before it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return;
    }
    m_listener = fd;
}

WebSocketPeer::~WebSocketPeer()
{
    hangUp();
    if (m_listener >= 0) {
        ::close(m_listener);
        ::unlink(m_path.toUtf8().constData());
    }
}

bool WebSocketPeer::accept(std::chrono::milliseconds timeout)
{
    // The last client's connection and its unread bytes go first, even if no new client comes.
    hangUp();
    if (m_listener < 0 || !waitReadable(m_listener, SteadyClock::now() + timeout))
        return false;
    m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    return m_client >= 0;
}

// Reads until m_in holds at least `size` bytes in all, not `size` more; when they are there
// already, the socket is not touched. A read may bring more than was asked for. On failure, what
// came so far stays in m_in.
bool WebSocketPeer::fill(qsizetype size, SteadyClock::time_point deadline)
{
    while (m_in.size() < size) {
        if (m_client < 0 || !waitReadable(m_client, deadline))
            return false;
        char chunk[65536];
        const ssize_t n = ::recv(m_client, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        m_in.append(chunk, n);
    }
    return true;
}

std::optional<QByteArray> WebSocketPeer::readHead(std::chrono::milliseconds timeout)
{
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
        const qsizetype end = m_in.indexOf("\r\n\r\n");
        if (end >= 0) {
            // The 4 covers the blank line's "\r\n\r\n". Frame bytes that came along with the head
            // stay in m_in for readFrame().
            const QByteArray head = m_in.left(end + 4);
            m_in.remove(0, end + 4);
            m_key.clear();
            // Header names may come in any case, so a lowered copy is compared while the key is
            // cut from the original, past the name's 18 characters. trimmed() also drops the "\r"
            // that the split leaves.
            for (const QByteArray& line : head.split('\n'))
                if (line.toLower().startsWith("sec-websocket-key:"))
                    m_key = line.mid(18).trimmed();
            return head;
        }
        // One byte more than is there means waiting for whatever comes next.
        if (!fill(m_in.size() + 1, deadline))
            return std::nullopt;
    }
}

// Needs a readHead() first, as the answer is computed from the key it kept.
bool WebSocketPeer::upgrade()
{
    return write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: "
        + WebSocketFrame::accept(m_key) + "\r\n\r\n");
}

bool WebSocketPeer::acceptAndUpgrade()
{
    return accept() && readHead() && upgrade();
}

bool WebSocketPeer::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // send() may take only part of the bytes, so the loop goes on from `done`. MSG_NOSIGNAL
        // turns writing to a closed connection into an error; without it SIGPIPE could end the
        // test process.
        const ssize_t n = ::send(m_client, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QByteArray WebSocketPeer::frame(int opcode, const QByteArray& payload, bool fin, bool masked)
{
    QByteArray bytes;
    // A final frame with opcode 1 starts with 0x81, an unfinished one with 0x01.
    bytes.append(char((fin ? 0x80 : 0) | (opcode & 0x0F)));
    const char maskBit = masked ? char(0x80) : char(0);
    const qsizetype length = payload.size();
    // Lengths up to 125 fit in the second byte, where 126 and 127 announce a longer field, highest
    // byte first. 300 bytes give 126, 0x01, 0x2C; 70000 bytes give 127 and eight length bytes.
    if (length <= 125) {
        bytes.append(char(maskBit | char(length)));
    } else if (length <= 0xFFFF) {
        bytes.append(char(maskBit | 126));
        bytes.append(char(length >> 8));
        bytes.append(char(length & 0xFF));
    } else {
        bytes.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.append(char((quint64(length) >> shift) & 0xFF));
    }
    if (!masked)
        return bytes + payload;
    // The four mask bytes are used in turn, so a first byte 0x41 becomes 0x40. The same XOR again
    // restores it, which is how readFrame() unmasks.
    const char mask[4] = {1, 2, 3, 4};
    bytes.append(mask, 4);
    for (qsizetype i = 0; i < length; ++i)
        bytes.append(char(payload[i] ^ mask[i & 3]));
    return bytes;
}

bool WebSocketPeer::writeFrame(int opcode, const QByteArray& payload, bool fin)
{
    return write(frame(opcode, payload, fin));
}

// The header is read in stages under one deadline, and m_in is cut only once the whole frame is
// there. A call that times out halfway thus loses nothing, and a later one starts again at the
// same frame.
std::optional<WebSocketPeer::Frame> WebSocketPeer::readFrame(std::chrono::milliseconds timeout)
{
    const auto deadline = SteadyClock::now() + timeout;
    if (!fill(2, deadline))
        return std::nullopt;
    Frame frame;
    frame.fin = (m_in[0] & 0x80) != 0;
    frame.opcode = m_in[0] & 0x0F;
    frame.masked = (m_in[1] & 0x80) != 0;
    quint64 length = quint8(m_in[1]) & 0x7F;
    qsizetype header = 2;
    if (length == 126) {
        if (!fill(4, deadline))
            return std::nullopt;
        length = qFromBigEndian<quint16>(m_in.constData() + 2);
        header = 4;
    } else if (length == 127) {
        if (!fill(10, deadline))
            return std::nullopt;
        length = qFromBigEndian<quint64>(m_in.constData() + 2);
        header = 10;
    }
    const qsizetype maskLength = frame.masked ? 4 : 0;
    // A masked frame of 300 bytes needs 4 header bytes, 4 mask bytes and the payload, 308 in all.
    if (!fill(header + maskLength + qsizetype(length), deadline))
        return std::nullopt;
    const QByteArray mask = m_in.mid(header, maskLength);
    frame.payload = m_in.mid(header + maskLength, qsizetype(length));
    if (frame.masked)
        for (qsizetype i = 0; i < frame.payload.size(); ++i)
            frame.payload[i] = char(frame.payload[i] ^ mask[i & 3]);
    m_in.remove(0, header + maskLength + qsizetype(length));
    return frame;
}

bool WebSocketPeer::waitForEnd(std::chrono::milliseconds timeout)
{
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
        if (m_client < 0 || !waitReadable(m_client, deadline))
            return false;
        char chunk[65536];
        const ssize_t n = ::recv(m_client, chunk, sizeof chunk, 0);
        // A broken connection counts as ended, like a regular close. Data that comes before the
        // end is kept in m_in, where readFrame() can still find it.
        if (n == 0 || (n < 0 && errno != EINTR))
            return true;
        if (n > 0)
            m_in.append(chunk, n);
    }
}

// Can be called with no client. Clearing m_in keeps one client's leftovers from being read as the
// next one's.
void WebSocketPeer::hangUp()
{
    if (m_client >= 0)
        ::close(m_client);
    m_client = -1;
    m_in.clear();
}

} // namespace pomarel::test
