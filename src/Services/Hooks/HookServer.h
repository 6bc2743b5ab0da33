#pragma once

#include "Platform/EpollReactor.h"
#include "Services/Hooks/HookConnection.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

namespace pomarel {

// The hook socket: a Unix-domain stream socket in Pomarel's private data
// folder that agents' hooks and plugins write one JSON request to per
// connection. Requests from other users are closed unread; each recognised
// request is handed, with its held connection, to one of the handlers.
//
// One worker thread (a reactor) accepts, reads, watches and replies for every
// connection; nothing here runs on or blocks the main thread except start()
// and stop(), which are quick.
class HookServer {
public:
    using Clock = EpollReactor::Clock;

    struct StartError {
        enum class Kind {
            system, // a system call failed, with its error number
            pathTooLong, // the path does not fit a Unix socket address
            inUse, // another process already serves the socket
        };
        Kind kind = Kind::system;
        int code = 0; // errno, for `system`
        QString reason; // what went wrong, in plain words

        // The kind's name, with the error number for `system`: "system(13)".
        QString name() const;
        friend bool operator==(const StartError& a, const StartError& b)
        {
            return a.kind == b.kind && a.code == b.code;
        }
    };

    struct Environment {
        HookConnection::Timing timing;
        // A refused request, and closing an idle connection to take a new
        // one, are each logged at most once per this interval.
        std::chrono::seconds refusalLogInterval {60};
        // Requests handed to the handlers and not finished with; more are refused.
        HookBacklog::Limits backlog;
        // A new connection is not closed to make room for another this soon
        // after it was accepted, while fewer than maxWaitingWithinGrace
        // wait: a hook may connect before the program feeding it has written
        // its request.
        std::chrono::milliseconds newConnectionGrace {500};
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
    };

    // Connections not accepted yet; accepting never pauses for long (see
    // below), so this only rides out a burst between two turns of the
    // server's thread.
    static constexpr int listenBacklog = 128;
    // Connections that have not sent a whole request yet. Accepting never
    // waits for room: a new connection past this many is taken at once, and
    // of those past their grace, the one that sent the fewest bytes for its
    // time is closed for it. Those that sent their request count against the
    // backlog instead.
    static constexpr qsizetype maxWaitingConnections = 64;
    // Connections within their grace are not closed for a new one until this
    // many wait in all; past it the process holding the most waiting
    // connections (a flood, as a rule) loses its slowest one, so that a
    // flood of connections that send nothing or trickle cannot shut out
    // another process's hook.
    static constexpr qsizetype maxWaitingWithinGrace = 256;

    // $XDG_DATA_HOME/Pomarel/hooks.sock.
    static QString defaultPath();

    // With a `context`, every handler call is queued to the context's thread
    // (the main thread, normally); a request whose call cannot run there
    // because the context was destroyed is closed without a reply. The
    // context must outlive the server or be destroyed after stop(). Without
    // one, handlers run on the server's thread and must return at once.
    HookServer(QString path, HookConnection::Handlers handlers, QObject* context = nullptr);
    HookServer(QString path, HookConnection::Handlers handlers, QObject* context, Environment environment);
    // Stops the server.
    ~HookServer();
    HookServer(const HookServer&) = delete;
    HookServer& operator=(const HookServer&) = delete;

    // Creates the socket and begins accepting. Nothing is left listening or
    // created on failure, except the folder. Main thread.
    std::optional<StartError> start();
    // Stops accepting, removes the socket file and closes every open
    // connection without a reply (their gone handlers are not called). Safe
    // without a successful start. Main thread.
    void stop();

    bool isListening() const;
    const QString& path() const { return m_path; }
    // Connections accepted and not closed yet.
    qsizetype openConnections() const;
    // Requests handed to the handlers that they have not let go of yet.
    const HookBacklog& backlog() const { return *m_backlog; }

    // Whether a process listens on the socket at `path`.
    static bool isServed(const QString& path);

private:
    void acceptAll();
    void accepted(int fd);
    void take(int fd, qint32 peer);
    // Closes waiting connections, least progress first, until one from
    // `peer` fits (see maxWaitingConnections and maxWaitingWithinGrace).
    void makeRoom(qint32 peer);
    void pauseAccepting(Clock::time_point until);

    QString m_path;
    HookConnection::Handlers m_handlers;
    Environment m_environment;
    std::shared_ptr<HookBacklog> m_backlog;

    std::shared_ptr<EpollReactor> m_reactor;
    int m_listener = -1; // owned by the reactor thread once started
    EpollReactor::WatchId m_listenerWatch = 0; // reactor thread only
    // Reactor thread only: the timer that resumes accepting after the
    // process ran out of descriptors.
    EpollReactor::TimerId m_resume = 0;
    // The socket file this server created, so that stop() removes only it.
    dev_t m_fileDevice = 0;
    ino_t m_fileInode = 0;

    mutable std::mutex m_lock; // guards m_open and m_lastShedLog
    std::map<HookConnection*, std::shared_ptr<HookConnection>> m_open;
    std::optional<Clock::time_point> m_lastShedLog;
};

} // namespace pomarel
