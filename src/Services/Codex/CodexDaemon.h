#pragma once

#include "Model/AgentRow.h"
#include "Platform/Task.h"
#include "Platform/TaskQueue.h"
#include "Services/Codex/CodexInbound.h"
#include "Services/Codex/CodexRPC.h"
#include "Shared/JSONValue.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <variant>

namespace pomarel {

// The client of the Codex app server: it follows the interactive sessions of
// the Codex CLI through the server's control socket, matches each of its
// threads to one Codex agent row, and reports their status to the monitor.
// It never starts Codex; it attaches only while the socket file exists and a
// Codex agent is listed.
//
// All its state lives on the main thread. The connection's reader thread only
// pushes what the server sends into two queues that two coroutines here drain
// in order (see Task.h for how waits work). Every connection attempt and every
// disconnect advance `generation`; work that spans a wait compares the
// generation it noted with the current one and drops its result when they
// differ.
class CodexDaemon : public QObject {
    Q_OBJECT

public:
    // What happened to a Codex agent that the client matched to a row.
    enum class Change { start, stop, waiting, progress };

    // A thread's status: `waiting` is an active thread that waits on the
    // user; `other` every status that is neither idle nor active, and a
    // missing or unreadable one.
    enum class State { idle, active, waiting, other };

    // What the client knows of one thread.
    struct Session {
        std::optional<QString> cwd;
        std::optional<QString> parent; // the thread that started this one
        bool interactive = false; // a thread of Codex's terminal UI
        std::optional<State> state;
        friend bool operator==(const Session&, const Session&) = default;
    };

    // Why a thread is tied to no agent row.
    struct Unmatched {
        enum class Kind { agents, unknownSession, notTheTUIs, noFolder };
        Kind kind = Kind::unknownSession;
        int count = 0; // for agents: how many Codex rows work in the folder
        QString description() const;
        friend bool operator==(const Unmatched&, const Unmatched&) = default;
    };
    using Match = std::variant<AgentRow, Unmatched>;

    using InboundCallback = std::function<void(CodexInbound)>;
    using CloseCallback = std::function<void()>;

    // What the daemon does to the outside, replaceable for tests.
    struct Environment {
        QString socket;
        // Opens one connection; null when there is none (the next tick tries
        // again). The callbacks are called on the connection's own thread.
        std::function<Task<std::shared_ptr<CodexRPC>>(const QString&, InboundCallback, CloseCallback)> connect;
        std::function<bool(const QString&)> exists;
        std::function<QString(const QString&)> resolve;
        // Finishes once the duration has passed on the boot clock.
        std::function<Task<void>(std::chrono::nanoseconds)> sleep;
        std::function<QDateTime()> now;
        std::chrono::nanoseconds every {std::chrono::seconds(2)};
        double retry = 30.0; // seconds
        std::chrono::nanoseconds settle {std::chrono::seconds(3)};
        std::chrono::nanoseconds askFirst {std::chrono::milliseconds(600)};

        // The real socket, connection, files, clock and timers.
        static Environment standard();
    };

    CodexDaemon(Environment environment, std::function<QList<AgentRow>()> agents, QObject* parent = nullptr);
    ~CodexDaemon() override;

    // Told on the main thread of each change, with the row it matched.
    std::function<void(const AgentRow&, Change)> onChange = [](const AgentRow&, Change) {};

    // Starts the tick loop that looks for the app server. No tick runs yet:
    // connect() is called by hand until the loop is there.
    void start() { m_loop = true; }
    bool hasLoop() const { return m_loop; }
    // Cancels and clears the tick loop.
    void cancelLoop() { m_loop = false; }

    // Connects to the app server when its socket file exists and no attempt
    // runs, and lists the threads it has loaded. Ends without a connection
    // when none could be made or no Codex agent is listed any more.
    Task<void> connect();
    // Drops the connection and everything known of it; advances the
    // generation whether or not a connection exists.
    void disconnect();

    // Finishes with true once the server reports the request under `key`
    // resolved on this connection, with false when the connection goes first.
    Task<bool> settled(const QString& key);

    bool isConnected() const { return m_connection != nullptr; }
    bool isConnecting() const { return m_connecting; }
    quint64 generation() const { return m_generation; }
    const std::map<QString, Session>& sessions() const { return m_sessions; }

    // `~/.codex/app-server-control/app-server-control.sock`, under
    // $CODEX_HOME instead of `~/.codex` when that is set, as the server does.
    static QString defaultSocket();
    // The version announced to the server.
    static QString appVersion();

    // A thread object read into a record.
    static Session session(const JSONValue& thread);
    // A thread status read into a state.
    static State state(const std::optional<JSONValue>& status);
    // "<thread>#<the id as compact JSON>": the key of a server request or an
    // item of a thread.
    static QString key(const QString& thread, const JSONValue& id);

    // The top-level ancestor's record of a thread (`known`, or the recorded
    // one, to start from); nothing when a record on the way is missing or the
    // chain is deeper than eight links.
    std::optional<Session> root(const QString& id, const std::optional<Session>& known) const;
    // The one Codex agent row the thread belongs to, or why there is none.
    Match match(const QString& id, const std::optional<Session>& known) const;
    std::optional<AgentRow> agent(const QString& id, const std::optional<Session>& known) const;

private:
    // What the reader thread hands to the main thread, stamped with its
    // connection attempt's generation.
    struct Event {
        enum class Kind { inbound, closed };
        Kind kind = Kind::inbound;
        quint64 generation = 0;
        CodexInbound inbound;
    };
    struct Resolution {
        quint64 generation = 0;
        QString key;
    };

    Task<void> consume();
    Task<void> resolve();
    Task<CodexRPC::Response> call(const QString& method, const JSONValue& params);
    Task<std::optional<Session>> readSession(const QString& id);
    Task<std::optional<Session>> fetchSession(QString id);
    Task<void> notified(const QString& method, const JSONValue& params);
    Task<void> apply(const QString& id, std::optional<State> from, State to, std::optional<Session> known);
    QList<AgentRow> codexRows() const;

    Environment m_environment;
    std::function<QList<AgentRow>()> m_agents;
    std::shared_ptr<TaskQueue<Event>> m_events = std::make_shared<TaskQueue<Event>>();
    std::shared_ptr<TaskQueue<Resolution>> m_resolutions = std::make_shared<TaskQueue<Resolution>>();
    bool m_loop = false;
    std::shared_ptr<CodexRPC> m_connection;
    bool m_connecting = false;
    quint64 m_generation = 0;
    std::map<QString, Session> m_sessions;
    std::map<QString, Task<std::optional<Session>>> m_reads;
    std::set<QString> m_noticed;
    std::map<QString, TaskCompletion<bool>> m_settling;
};

} // namespace pomarel
