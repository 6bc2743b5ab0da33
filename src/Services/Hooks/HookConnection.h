#pragma once

#include "Platform/EpollReactor.h"
#include "Services/Hooks/HookBacklog.h"
#include "Services/Hooks/AgentHookEvent.h"
#include "Services/Hooks/AntigravityHookEvent.h"
#include "Services/Hooks/HookReplying.h"
#include "Services/Hooks/HookRequest.h"
#include "Services/Hooks/JSONObjectScanner.h"

#include <QByteArray>
#include <QPromise>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pomarel {

// One accepted connection of the hook socket. It reads one JSON request,
// recognises it, stops reading and holds the connection open as the reply
// channel of that request until it is answered, closed, its peer goes away or
// the server stops.
//
// All state lives on the server's reactor thread; the public operations post
// their work there. Every socket operation is non-blocking and every wait is a
// timer or a readiness watch, so a slow peer delays only its own connection.
class HookConnection final : public HookReplying, public std::enable_shared_from_this<HookConnection> {
public:
    using Clock = EpollReactor::Clock;
    using Milliseconds = std::chrono::milliseconds;

    // The connection's time limits. The defaults are the real ones; tests
    // shorten them.
    struct Timing {
        Milliseconds requestDeadline {5000}; // from accept until a request is recognised
        Milliseconds watchEvery {250}; // how often a held connection checks its peer's process
        Milliseconds writeStall {5000}; // a reply write that makes no progress for this long fails
        Milliseconds acknowledgementWait {10000}; // for the peer's acknowledgement after deliver()
    };

    static constexpr qsizetype readChunk = 65536;
    static constexpr qsizetype maxRequestBytes = 262144;
    static constexpr qsizetype maxReplyBytes = 1048576;
    static constexpr qsizetype maxAcknowledgementBytes = 256;

    // Where recognised requests go, each with its connection. They are called
    // on the reactor thread and must return at once. Handlers that are empty
    // take nothing (the object is tried as the next kind).
    struct Handlers {
        std::function<void(HookRequest, std::shared_ptr<HookReplying>)> request;
        std::function<void(AntigravityHookEvent, std::shared_ptr<HookReplying>)> antigravity;
        std::function<void(AgentHookEvent, std::shared_ptr<HookReplying>)> agent;
    };

    // `fd` is a connected, non-blocking socket whose peer passed the user
    // check; `peer` its process id (0 when unknown). The connection owns `fd`.
    // A recognised request is counted in `backlog` until the connection is
    // destroyed, and refused when the backlog cannot take it.
    HookConnection(
        std::shared_ptr<EpollReactor> reactor, int fd, qint32 peer, Timing timing, std::shared_ptr<HookBacklog> backlog);
    ~HookConnection() override;

    // Starts reading; `onClosed` runs on the reactor thread once the
    // connection has closed. Reactor thread only.
    void start(Handlers handlers, std::function<void()> onClosed);
    // Closes without a reply (server stop): no gone handler runs. Reactor
    // thread only.
    void abandon() { close(); }

    // Whether no whole request has come yet. Reactor thread only.
    bool isAwaitingRequest() const { return m_phase == Phase::Reading; }
    // When the connection was accepted.
    Clock::time_point acceptedAt() const { return m_acceptedAt; }
    // The process at the other end as it connected (0 when unknown).
    qint32 peer() const { return m_peer; }
    // Bytes of its request read so far. Reactor thread only.
    qsizetype bytesHeard() const { return m_buffer.size(); }
    // Makes room for a newer connection: reads what the peer has sent, so
    // a request that has come whole is taken as usual, and closes the
    // connection without a reply when it still has none. Reactor thread only.
    void shed();

    QFuture<bool> respond(std::optional<QByteArray> reply) override;
    using HookReplying::onGone;
    void onGone(std::function<void()> handler) override;
    QFuture<bool> deliver(QByteArray reply) override;

private:
    enum class Phase { Reading, Held, Writing, Acknowledging, Closed };
    using Promise = std::shared_ptr<QPromise<bool>>;

    // Runs `work` on the reactor; finishes the future with false when the
    // reactor has stopped (the connection was closed with it).
    QFuture<bool> onReactor(std::function<void(Promise)> work);
    static void finish(const Promise& promise, bool result);

    void readAvailable();
    void dispatch(const JSONValue& object);
    // Counts the request in the backlog; false (and closed) when refused.
    bool admit();
    // `answerable`: someone may answer the request, so it can stay held
    // for long and its peer is looked at from now on.
    void hold(bool orphanEnds, bool answerable);
    // Reads the peer process as it is now, as the one the held request
    // belongs to, unless that was done already.
    void notePeer();
    void watchTick();
    bool isPeerGone() const;
    void peerGone();

    void startWrite(QByteArray bytes, bool thenAcknowledge, Promise promise);
    void writeSome();
    void armWriteStall();
    void writeFinished(bool ok);
    void startAcknowledgement();
    void readAcknowledgement();
    void acknowledged(bool delivered);
    void close();

    std::shared_ptr<EpollReactor> m_reactor;
    int m_fd;
    qint32 m_peer; // the peer's pid, 0 when unknown
    Timing m_timing;
    std::shared_ptr<HookBacklog> m_backlog;
    qsizetype m_admittedBytes = -1; // the request's size once counted in the backlog

    Phase m_phase = Phase::Reading;
    Handlers m_handlers;
    std::function<void()> m_onClosed;
    EpollReactor::WatchId m_watch = 0;
    EpollReactor::TimerId m_deadline = 0; // request, write stall or acknowledgement deadline
    EpollReactor::TimerId m_tick = 0; // the held connection's peer check

    QByteArray m_buffer; // request bytes, then the reply being written, then the acknowledgement
    const Clock::time_point m_acceptedAt = Clock::now();
    JSONObjectScanner m_scanner;

    // The peer process as it was when the request was held (or, for a
    // request that only tells of an event, at the first look at a connection
    // still held then): a different start time means the pid was reused, a
    // different parent that the process was orphaned.
    bool m_peerNoted = false;
    std::optional<quint64> m_peerStartTicks;
    qint32 m_peerParent = 0;
    bool m_watchesOrphan = true;
    bool m_gone = false;
    std::function<void()> m_goneHandler;

    // The reply in progress.
    qsizetype m_written = 0;
    Clock::time_point m_lastProgress;
    bool m_thenAcknowledge = false;
    Promise m_promise;
};

} // namespace pomarel
