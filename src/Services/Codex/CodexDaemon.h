#pragma once

#include "Model/AgentRow.h"
#include "Model/ProcessKey.h"
#include "Platform/Task.h"
#include "Platform/TaskQueue.h"
#include "Services/Codex/CodexAsk.h"
#include "Services/Codex/CodexInbound.h"
#include "Services/Codex/CodexRPC.h"
#include "Services/Codex/CodexScreenAttribution.h"
#include "Services/Asks/AnswerRules.h"
#include "Services/Waits/WaitSign.h"
#include "Shared/JSONValue.h"
#include "Shared/RelayMessage.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>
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
    // `interrupted`: its turn ended broken off after it asked the user (the
    // terminal declined and stopped it there), which is no finished task.
    // `sharedWaiting` and `sharedWaitOver`: a thread of one of the Codex
    // agents in the row's folder began or ended a wait, and which of them it
    // belongs to can't be told; each of them hears of it, so the wait is
    // shown rather than lost, and nothing is said of their turns. The end is
    // told to the agents that were told of the wait; each of them waits on
    // while another wait it carries remains.
    enum class Change { start, stop, waiting, progress, interrupted, sharedWaiting, sharedWaitOver };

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
        // What the terminal of a Codex agent row shows now (the rows listed
        // tell where it is), read off the main thread; nothing when it can't
        // be read. Unset: no screen is read.
        std::function<Task<std::optional<QString>>(const AgentRow&, const QList<AgentRow>&)> screen;
        std::function<QDateTime()> now;
        std::chrono::nanoseconds every {std::chrono::seconds(2)};
        double retry = 30.0; // seconds
        std::chrono::nanoseconds settle {std::chrono::seconds(3)};
        std::chrono::nanoseconds askFirst {std::chrono::milliseconds(600)};
        // Between two looks at the screens of a folder's Codex agents for the
        // one that shows a session's approval.
        std::chrono::nanoseconds lookAgain {std::chrono::milliseconds(500)};
        // The listing at connect starts no read after this long; each read
        // in flight then ends within the server's request time-out. Threads
        // not read are read when the server next reports them.
        std::chrono::nanoseconds listing {std::chrono::seconds(30)};

        // The real socket, connection, files, clock and timers.
        static Environment standard();
    };

    CodexDaemon(Environment environment, std::function<QList<AgentRow>()> agents, QObject* parent = nullptr);
    ~CodexDaemon() override;

    // One held server request.
    struct Held {
        CodexAsk codex;
        ProcessKey member; // the agent it belongs to
        QString label; // the agent row's label when it was held
        quint64 generation = 0; // the connection it came on
    };

    // Told on the main thread of each change, with the row it matched and,
    // for a change of a wait (`waiting`, `sharedWaiting`, and `progress` or
    // `sharedWaitOver` out of one), the sign of the thread's waiting (see
    // WaitSign::serverThread()): the wait it opens or ends.
    std::function<void(const AgentRow&, Change, const std::optional<WaitSign>&)> onChange
        = [](const AgentRow&, Change, const std::optional<WaitSign>&) {};
    // Told when the server asks something on a thread of the agent's, phone
    // or not: the sign of the request (requestSign()) a wait of the agent is
    // for. A thread whose wait is shown on each agent of its folder tells
    // each of them.
    std::function<void(const AgentRow&, const WaitSign&)> onWaitRequest = [](const AgentRow&, const WaitSign&) {};
    // Told when the server says a request was resolved, to the agents told
    // of it: the wait it is for ends, whoever answered.
    std::function<void(const AgentRow&, const WaitSign&)> onWaitOver = [](const AgentRow&, const WaitSign&) {};
    // Told when an agent's Codex ask appears (the ask) or goes (nothing).
    std::function<void(const ProcessKey&, const std::optional<RelayMessage::PendingAsk>&)> onAskChange
        = [](const ProcessKey&, const std::optional<RelayMessage::PendingAsk>&) {};
    // Whether a phone may answer asks now.
    std::function<bool()> offering = [] { return false; };

    // A turn found under way by the first word this client hears of its
    // thread (as at connect, after a restart of Pomarel): when the server
    // says it began, and whether the thread waits on the user now.
    struct UnderWay {
        QDateTime turnStart;
        bool waiting = false;
        QString thread = {};
        friend bool operator==(const UnderWay&, const UnderWay&) = default;
    };
    // Told before the change of that first word, with the row it matched.
    std::function<void(const AgentRow&, const UnderWay&)> onUnderWay = [](const AgentRow&, const UnderWay&) {};

    // Starts the tick loop (every `environment.every`): it connects while a
    // Codex agent not of the desktop app is listed, disconnects when none
    // is, withdraws asks of agents that went, and follows waiting threads.
    // While no such agent is listed and nothing is connected the loop sets
    // no timer: it waits for agentsChanged(). Does nothing when the loop runs.
    void start();
    bool hasLoop() const { return m_loop != nullptr; }
    // Whether the loop waits for a Codex agent to be listed, with no timer.
    bool isWaitingForAgents() const { return m_loop && m_loop->waitingForAgents; }
    // Told when the agent rows change: a loop waiting for a Codex agent
    // ticks at once when one is listed now.
    void agentsChanged();
    // The sessions an earlier copy of Pomarel found on each agent's terminal
    // (by their top thread), handed over at its quit: taken where this copy
    // has not found an owner yet. An owner no longer listed in the thread's
    // folder is passed over, as any owner is.
    void takeOverOwners(const std::map<QString, ProcessKey>& owners);
    // Ends the loop (a sleeping tick wakes and ends) and disconnects.
    void stop();
    // One pass of the loop.
    Task<void> tick();

    // Connects to the app server when its socket file exists and no attempt
    // runs, and lists the threads it has loaded, reading `readsAtOnce` of
    // them at a time for at most `environment.listing`. Ends without a
    // connection when none could be made or no Codex agent is listed any
    // more.
    Task<void> connect();
    // Drops the connection and everything known of it; advances the
    // generation whether or not a connection exists. Held asks are reported
    // gone, in order; answers waiting for their resolution end with false.
    // Nothing is sent to the server.
    void disconnect();

    // The phone's side of the held asks.
    std::optional<RelayMessage::PendingAsk> current(const ProcessKey& member) const;
    bool holds(const QString& askId) const;
    // Whether the answer would be taken, without side effects.
    std::optional<AnswerRefusal> check(
        const QString& askId, const std::optional<ProcessKey>& member, const RelayMessage::AnswerChoice& choice) const;
    // Sends the answer and waits (up to `environment.settle`) for the server
    // to report the request resolved: the held label, or why not.
    Task<AnswerResult> answer(
        QString askId, std::optional<ProcessKey> member, RelayMessage::AnswerChoice choice);
    // Gives every held ask back and stops following every thread.
    void releaseAll();
    const std::vector<Held>& held() const { return m_held; }
    const std::set<QString>& followed() const { return m_subscribed; }
    const std::map<QString, QStringList>& files() const { return m_files; }

    // Finishes with true once the server reports the request under `key`
    // resolved on this connection; with false when the connection goes
    // first or a newer wait for the same request takes its place. Answers
    // wait here.
    Task<bool> settled(QString key);

    bool isConnected() const { return m_connection != nullptr; }
    bool isConnecting() const { return m_connecting; }
    quint64 generation() const { return m_generation; }
    const std::map<QString, Session>& sessions() const { return m_sessions; }

    // `~/.codex/app-server-control/app-server-control.sock`, under
    // $CODEX_HOME instead of `~/.codex` when that is set, as the server does.
    static QString defaultSocket();
    static constexpr int readsAtOnce = 4;
    // How often at most the screens of a folder's Codex agents are looked at
    // for the one that runs a session (see CodexScreenAttribution).
    static constexpr int ownerLooks = 6;
    // The version announced to the server.
    static QString appVersion();

    // A thread object read into a record.
    static Session session(const JSONValue& thread);
    // A thread status read into a state.
    static State state(const std::optional<JSONValue>& status);
    // "<thread>#<the id as compact JSON>": the key of a server request or an
    // item of a thread.
    static QString key(const QString& thread, const JSONValue& id);
    // The sign of the wait a server request is for, named by its key.
    static WaitSign requestSign(const QString& thread, const JSONValue& id);

    // The top-level ancestor's record of a thread (`known`, or the recorded
    // one, to start from); nothing when a record on the way is missing or the
    // chain is deeper than eight links.
    std::optional<Session> root(const QString& id, const std::optional<Session>& known) const;
    // The one Codex agent row the thread belongs to, or why there is none.
    Match match(const QString& id, const std::optional<Session>& known) const;
    std::optional<AgentRow> agent(const QString& id, const std::optional<Session>& known) const;
    // Every Codex row working in the folder of the thread's top-level
    // interactive thread: the agents it may belong to.
    QList<AgentRow> folderAgents(const QString& id, const std::optional<Session>& known) const;
    // The agent each top-level thread was found to belong to while several
    // Codex agents work in its folder; a thread stays with its terminal.
    const std::map<QString, ProcessKey>& owners() const { return m_owners; }
    // The sign of the thread's waiting now (or last): the wait it names
    // before its request comes.
    WaitSign waitSign(const QString& id) const;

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
        // When the connection took the server's word that the request was
        // resolved: before our answer went out, the terminal decided it.
        std::chrono::steady_clock::time_point at;
    };
    // One run of the tick loop: stop() marks it stopped and wakes its sleep.
    struct Loop {
        bool stopped = false;
        TaskCompletion<void> wake;
        // Set while it waits for a Codex agent; agentsChanged() completes it.
        bool waitingForAgents = false;
        TaskCompletion<void> listed;
    };

    Task<void> consume();
    Task<void> resolve();
    Task<CodexRPC::Response> call(const QString& method, const JSONValue& params);
    Task<std::optional<Session>> readSession(const QString& id);
    Task<std::optional<Session>> fetchSession(QString id);
    // The thread's last turn as the server gives it, when it does.
    Task<std::optional<JSONValue>> lastTurn(QString id);
    // Tells `row` of the thread's turn under way by the server's word, for a
    // thread first heard of while under way (as after a restart of Pomarel),
    // so that the monitor can take up the turn an earlier run followed; false
    // when `holds` no longer does once the server answered.
    Task<bool> takeUpTurn(QString id, AgentRow row, bool waiting, std::function<bool()> holds);
    // When the thread's stretch of waiting under way began by the server's
    // record of its turn: the end of the turn's last item done, or the
    // turn's start. Every client that reads it while the thread waits on
    // reads the same moment.
    Task<std::optional<QDateTime>> stretchSince(QString id);
    // Reads listed threads off `ids` one after another until none is left,
    // the connection changed or `until` has passed.
    Task<void> readListed(quint64 attempt, std::shared_ptr<std::deque<QString>> ids, QDateTime until);
    Task<void> notified(const QString& method, const JSONValue& params);
    Task<void> requested(JSONValue id, QString method, JSONValue params);
    Task<void> apply(QString id, std::optional<State> from, State to, std::optional<Session> known);
    Task<void> confirmWait(QString id);
    // The thread's wait is the agent's, which is told so.
    void tellWaiting(const AgentRow& row, const QString& id);
    // The thread's wait is told to each agent of its folder, any of which
    // may own it.
    void tellShared(const QString& id);
    // A wait shown on the agents `told` among its folder's `rows` ended.
    void tellSharedOver(const QSet<ProcessKey>& told, const QList<AgentRow>& rows, const WaitSign& sign);
    // The agents a request of the thread names a wait of: its own, or those
    // its wait was shown on.
    QList<AgentRow> requestRows(const QString& id) const;
    // Looks at the screens of the folder's Codex agents for the one that
    // shows the waiting thread's approval; ties the thread to it and tells
    // the wait there, or shows the wait on each when none or several do.
    Task<void> lookForOwner(QString id);
    // Looks at the screens of the folder's Codex agents for the one that
    // shows the thread's turn running, as it starts; ties the thread to it
    // and tells the turn there. Where none or several do, nothing is told.
    Task<void> lookForTurn(QString id, bool firstHeard);
    // The one agent of the thread's folder whose screen alone shows `sign`
    // on two looks in a row, looked at a few times while `holds`; the agents
    // `passedOver` gives are not asked. Nothing when none does.
    Task<std::optional<AgentRow>> oneScreenShowing(QString id, CodexScreenAttribution::Sign sign,
        std::function<bool()> holds, std::function<QSet<ProcessKey>()> passedOver);
    // The agents tied to a thread other than `id`'s, of another top-level
    // thread, that is in one of `states`.
    QSet<ProcessKey> tiedElsewhere(const QString& id, const std::set<State>& states) const;
    // The thread and its ancestors, up to its top-level thread, nearest first.
    QStringList lineage(const QString& id, const std::optional<Session>& known) const;
    std::optional<ProcessKey> ownerOf(const QString& id, const std::optional<Session>& known) const;
    Task<void> subscribe(QString id);
    Task<void> follow(QString id, quint64 noted);
    void maybeUnsubscribe(const QString& id);
    void unsubscribe(const QString& id);
    void forgetFiles(const QString& id);
    void note(const std::optional<JSONValue>& item, const QString& id);
    void withdraw(const QString& askId);
    void withdrawThread(const QString& id);
    Task<void> expireAnswer(QString key, Task<bool> waiting);
    Task<void> runLoop(std::shared_ptr<Loop> loop);
    QList<AgentRow> codexRows() const;

    Environment m_environment;
    std::function<QList<AgentRow>()> m_agents;
    std::shared_ptr<TaskQueue<Event>> m_events = std::make_shared<TaskQueue<Event>>();
    std::shared_ptr<TaskQueue<Resolution>> m_resolutions = std::make_shared<TaskQueue<Resolution>>();
    std::shared_ptr<Loop> m_loop;
    std::shared_ptr<CodexRPC> m_connection;
    bool m_connecting = false;
    quint64 m_generation = 0;
    std::map<QString, Session> m_sessions;
    std::map<QString, Task<std::optional<Session>>> m_reads;
    std::set<QString> m_noticed;
    std::set<QString> m_subscribed;
    // Threads that asked the user something during their current turn.
    std::set<QString> m_askedInTurn;
    std::map<QString, Task<void>> m_subscribing;
    std::map<QString, QDateTime> m_failed;
    std::map<QString, QStringList> m_files;
    std::vector<Held> m_held;
    std::map<QString, ProcessKey> m_owners;
    // Threads whose wait was shown on each agent of their folder, and those
    // agents.
    std::map<QString, QSet<ProcessKey>> m_sharedWaits;
    // Each thread's stretch of waiting, counted over every connection of
    // this client, so that no two of a thread's waits share a sign.
    std::map<QString, quint64> m_stretches;
    quint64 m_lastStretch = 0;
    // The stretch under way of each thread whose wait was shown on each
    // agent of its folder, named by the server's moment (see stretchSince()).
    std::map<QString, WaitSign> m_lastingStretches;
    // Threads whose owner is being looked for on the screens.
    std::set<QString> m_looking;
    // Threads whose turn is being looked for on the screens as it starts.
    std::set<QString> m_lookingForTurn;
    std::map<QString, TaskCompletion<bool>> m_settling;
    // When the answer each settling request waits for was sent.
    std::map<QString, std::chrono::steady_clock::time_point> m_answeredAt;
};

} // namespace pomarel
