#pragma once

#include "Platform/EpollReactor.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace pomarel {

// The client end of the Codex app server's control socket: a Unix-domain
// stream socket whose peer must run as this user, upgraded to WebSocket.
// One object is one connection, never reopened.
//
// Everything that touches the descriptor runs on an EpollReactor's thread:
// opening (connect, upgrade request, response head), reading and decoding
// frames, answering pings and writing the outgoing queue. The socket never
// blocks: send() and close() may be called from any thread and return at
// once. Opening has one overall deadline; a write that fails or does not
// finish in time ends the connection.
class CodexSocket : public std::enable_shared_from_this<CodexSocket> {
public:
    enum class Failure {
        pathTooLong, // the path's UTF-8 form is longer than 103 bytes
        unavailable, // no socket, no connection, or a peer of another user
        handshake, // the upgrade was not accepted in time or at all
    };

    // Called on the reactor's thread: `message` with each complete text
    // message in the order of arrival (the bytes are valid only during the
    // call; the next frame is read after it returns); `ended` once, when an
    // opened connection has ended.
    struct Handlers {
        std::function<void(QByteArrayView)> message;
        std::function<void()> ended;
    };

    // Called once on the reactor's thread with the open socket or why there
    // is none.
    using Opened = std::function<void(std::shared_ptr<CodexSocket>, std::optional<Failure>)>;

    struct Limits {
        qsizetype maxMessage = 16 * 1024 * 1024; // larger messages are skipped
        qsizetype maxHead = 8192; // the response head, blank line included
        std::chrono::milliseconds openDeadline {5000}; // connect, upgrade and head together
        std::chrono::milliseconds writeDeadline {5000}; // for each frame once its write stalls
    };

    static constexpr qsizetype maxPathBytes = 103;

    // Starts opening the socket at `path` on `reactor`. The socket holds the
    // reactor weakly (a reactor must never be released on its own thread);
    // once the reactor has stopped, the connection is dead and sends fail.
    // The handlers are in place before the first frame is read.
    static void open(std::shared_ptr<EpollReactor> reactor, const QString& path, Handlers handlers, Opened opened,
        Limits limits);
    static void open(std::shared_ptr<EpollReactor> reactor, const QString& path, Handlers handlers, Opened opened)
    {
        open(std::move(reactor), path, std::move(handlers), std::move(opened), Limits());
    }

    ~CodexSocket();
    CodexSocket(const CodexSocket&) = delete;
    CodexSocket& operator=(const CodexSocket&) = delete;

    // Queues one text message as a final masked frame. True when the whole
    // frame was queued on an open connection; false once closed.
    bool send(QByteArrayView text);
    // Ends the connection: later sends fail, the reader ends and `ended`
    // follows on the reactor's thread. Idempotent; any thread.
    void close();
    bool isClosed() const;

private:
    enum class Stage { connecting, upgrading, open, ended };
    enum class Assembly { idle, assembling, dropping };
    enum class Read { data, wouldBlock, ended };

    CodexSocket(const std::shared_ptr<EpollReactor>& reactor, int fd, Handlers handlers, Opened opened, Limits limits);

    // Reactor thread only.
    void start(const QString& path);
    void onEvents(std::uint32_t events);
    void connected();
    void fail(Failure failure);
    void readHead();
    Read readMore();
    void readFrames();
    bool handleFrame(std::uint8_t opcode, bool fin, QByteArrayView payload);
    void flush();
    void end();
    // Queues one whole frame. At most one `pong` waits: while one has not
    // begun to go out, a newer one takes its place (the newest pong answers
    // every ping before it), so a flood of pings grows nothing.
    bool queue(QByteArray frame, bool pong = false);
    void popFront(); // under m_lock
    void updateWatch();

    EpollReactor* const m_reactor; // used on its own thread only, where it is alive
    const std::weak_ptr<EpollReactor> m_weakReactor; // for other threads
    std::atomic<std::thread::id> m_loopThread;
    const int m_fd;
    Handlers m_handlers;
    Opened m_opened;
    const Limits m_limits;

    std::mutex m_lock; // guards m_out, m_popped and m_waitingPong, and changes of m_closed
    std::atomic<bool> m_closed = false;
    std::deque<QByteArray> m_out;
    quint64 m_popped = 0; // frames taken off the front of m_out so far
    // The place (counted as m_popped counts) of a pong in m_out whose bytes
    // have not begun to go out.
    std::optional<quint64> m_waitingPong;

    // Reactor thread only.
    Stage m_stage = Stage::connecting;
    EpollReactor::WatchId m_watch = 0;
    std::uint32_t m_watching = 0;
    EpollReactor::TimerId m_openTimer = 0;
    EpollReactor::TimerId m_writeTimer = 0;
    QByteArray m_key;
    QByteArray m_in; // received bytes from m_inOffset on are not consumed yet
    qsizetype m_inOffset = 0;
    qsizetype m_headScanned = 0;
    qsizetype m_outOffset = 0; // bytes of m_out.front() already written
    quint64 m_skip = 0;
    Assembly m_assembly = Assembly::idle;
    std::uint8_t m_messageOpcode = 0;
    QByteArray m_partial;
};

} // namespace pomarel
