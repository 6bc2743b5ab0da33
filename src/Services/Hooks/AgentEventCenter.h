#pragma once

#include "Model/AgentEventKind.h"
#include "Model/AgentStatus.h"
#include "Model/OrcaAgentState.h"
#include "Model/TurnHandover.h"
#include "Services/Processes/AgentController.h"
#include "Services/Monitor/StatusTransitionTracker.h"
#include "Services/Waits/WaitRegistry.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace pomarel {

class AppSettings;

// Turns every sign that an agent began work, finished it or waits for the user
// into three things: the agents' waits (kept in its WaitRegistry, each one
// wait however many signs of it come, announced once), a one-line record
// of the last start, stop or input event, and short notices ("Waiting for your
// answer", "Done", "Done after 2m", "Looks done (CPU
// went idle)") handed to `post`.
//
// Discrete events come through handleHook() and handleProgress(); observe()
// is called with the agent rows at every refresh and derives notices from
// Orca pane states, Claude Code session statuses and, for agents watched only
// by their CPU, the end of a work stretch. No timers: the state changes only
// inside these calls, on the main thread, and `post` is called synchronously.
class AgentEventCenter : public QObject {
    Q_OBJECT

public:
    using Member = AgentController::Member;

    // What the centre reads of one agent row.
    struct Agent {
        Member member;
        // The row's label: the notices' title.
        QString label;
        AgentStatus status = AgentStatus::idle;
        // The status was decided by the agent's Claude Code session file.
        bool statusFromClaudeSession = false;
        // Since when the status holds.
        std::optional<QDateTime> statusSince;
        std::optional<OrcaAgentState> orcaState;
        // When the agent's Claude Code session file last changed its status
        // (for an event, as read when the event came, when it could be).
        std::optional<QDateTime> sessionStatusAt;
    };

    struct Notice {
        Member agent;
        AgentEventKind kind = AgentEventKind::stop; // input: waits; stop: finished
        QString title;
        QString body;
        friend bool operator==(const Notice&, const Notice&) = default;
    };

    // Seconds two "done" notices for one agent must lie apart (a turn's end
    // told by its stop event and by its session file). Waits are told once
    // each, however close together.
    static constexpr double dedupeSec = 10;
    // Hook events this recent keep an agent out of the CPU-idle guess.
    static constexpr double hookQuietSec = 600;

    explicit AgentEventCenter(const AppSettings& settings, QObject* parent = nullptr);

    // One start, stop or input event; `agent` absent when it matched no agent.
    // `sign`: what tells an input event's wait apart (the request it names,
    // the session file's wait read with it); by default a sign that names
    // none and belongs to the agent's open wait.
    void handleHook(AgentEventKind kind, const std::optional<Agent>& agent, const QDateTime& now,
        const std::optional<WaitSign>& sign = std::nullopt);
    // The wait `sign` names is over (a server's word on one request, or
    // that a thread waits no more); the agent's other waits go on.
    void endWait(const std::optional<Agent>& agent, const WaitSign& sign, const QDateTime& now);
    // An event that arrived but changes nothing (recorded as the last one only).
    void noteHook(AgentEventKind kind, const std::optional<Agent>& agent, const QDateTime& now);
    // The agent shows activity: its wait ends.
    void handleProgress(const std::optional<Agent>& agent, const QDateTime& now);
    // The agent's turn ended without finishing its task (the user refused its
    // dialog or broke the turn off): its wait and the turn end, and no "Done"
    // is told.
    void handleInterrupted(const std::optional<Agent>& agent, const QDateTime& now);
    // One pass over the current agent rows.
    void observe(const QList<Agent>& agents, const QDateTime& now);

    // "<time> · <kind> · <label>", or nothing before the first event.
    std::optional<QString> lastHookEvent() const;
    // The agents that wait for the user and since when. A wait ends with the
    // agent's next start, stop or progress event, a pause, its return to
    // work, a status its session file took after the wait began, or its exit.
    const QHash<Member, QDateTime>& awaitingInput() const { return m_awaitingInput; }
    // Every wait, open and lately ended, with its signs and whether it was told.
    const WaitRegistry& waits() const { return m_waits; }
    // The status an agent's session file wait taken at `statusAt` gave way
    // to, when that wait is over by what came since (a stop, a start, the
    // next dialog): a row read from the file before then does not wait.
    std::optional<AgentStatus> sessionWaitOver(const Member& member, const QDateTime& statusAt) const
    {
        return m_waits.sessionWaitOver(member, statusAt);
    }
    // The agent's last turn event was its stop (or its turn was broken off),
    // and no start came since: it sits at its prompt between turns.
    bool turnEnded(const Member& member) const
    {
        const auto turn = m_turns.constFind(member);
        return turn != m_turns.cend() && turn->ended;
    }
    // The agent's session came to rest straight from a dialog (refused,
    // broken off, or a question before any turn), at the rest that began at
    // `since`, and no stop event said its turn finished: no "Done" was told
    // for it. Known across a restart through the handover.
    bool restsUnfinished(const Member& member, const std::optional<QDateTime>& since) const
    {
        const auto turn = m_turns.constFind(member);
        return turn != m_turns.cend() && turn->restsUnfinished && *turn->restsUnfinished == since;
    }
    bool anyOrcaWorking() const { return m_anyOrcaWorking; }
    bool anyClaudeWorking() const { return m_anyClaudeWorking; }
    const StatusTransitionTracker& tracker() const { return m_tracker; }

    // The turns under way at `now` and the waits already announced, for the
    // copy of Pomarel that comes after this one.
    TurnHandover handOver(const QDateTime& now) const;
    // What the copy before this one handed over. An agent's turn is taken up
    // where it left off when the agent is first seen after this call, if it
    // is the same process, its Claude Code session file shows it working or
    // waiting, and that status is older than the handover: nothing happened
    // in between that this copy missed. Its wait, announced by the earlier
    // copy while the session already waited, is not announced again while
    // the session file shows that same wait (an input event for it carries
    // the session's status time as read when the event came: another one is
    // a new dialog, announced). Its "Done" counts from the turn's real start.
    // Turns of agents not seen at the next observation pass are dropped.
    // An empty handover says that none came.
    void takeOver(const TurnHandover& handover);
    // A handover from the copy before may come: until takeOver() is called,
    // a wait seen for the first time is not announced yet, since that copy
    // may have told it already. Without this call, or once the handover is
    // taken over, such a wait is announced: the user has not been told.
    void expectHandover() { m_handoverDue = true; }
    bool handoverDue() const { return m_handoverDue; }
    // The agent's own server says, as this copy first hears of it, that its
    // turn under way began at `turnStart` and whether it waits now (an agent
    // without a session file, such as Codex on its app server). A turn the
    // copy before handed over is taken up when that turn began before the
    // handover, so nothing this copy missed ended it: its "Done" counts from
    // its real start, and a wait that copy announced is not announced again
    // until an event of the agent ends it. `thread`: the server's thread the
    // word is of (each of the agent's threads is first heard of on its own):
    // of the requests the copy before named, that thread's are told already;
    // empty, all of them.
    void takeUpTurn(
        const Agent& agent, const QDateTime& turnStart, bool waiting, const QString& thread = QString());
    // The agent's server (Codex) asked the request `request` (see
    // WaitSign::serverRequest()), which names a wait of the agent's. A
    // request the copy before announced is not told again; any other one is
    // a wait of its own, shown and told at once.
    void noteWaitRequest(const Agent& agent, const WaitSign& request, const QDateTime& now);

    // The sink of every notice; does nothing until set.
    std::function<void(const Notice&)> post = [](const Notice&) {};

    // "Done after <duration>" for a duration in seconds.
    static QString doneAfter(double seconds);

Q_SIGNALS:
    void lastHookEventChanged();
    void awaitingInputChanged();

private:
    void emitNotice(const Notice& notice, const QDateTime& now);
    // Tells the wait `serial` once: the first time it is asked, with notices on.
    void announce(const Agent& agent, quint64 serial, const QDateTime& now);
    // The waits as the registry holds them now, published.
    void syncAwaiting();
    void endWaits(const Member& member, const QDateTime& now, AgentStatus after);
    void endWaitsOf(const Member& member, WaitSign::Source source, const QDateTime& now, AgentStatus after);
    void emitFor(const Agent& agent, AgentEventKind kind, const QString& body, const QDateTime& now);
    void updateAwaiting(const QList<Agent>& agents, const QDateTime& now);
    void observeOrca(const QList<Agent>& agents, const QDateTime& now);
    // `awaited`: the agents that waited before this pass.
    void observeClaude(const QList<Agent>& agents, const QHash<Member, QDateTime>& awaited, const QDateTime& now);
    // What the last hook event's text is made of, kept as it is so that
    // the text is written only when it is read (every hook event sets it,
    // and few are ever shown).
    struct LastHookEvent {
        QDateTime at;
        AgentEventKind kind = AgentEventKind::start;
        std::optional<QString> label; // nothing when the event matched no agent
    };
    void setLastHookEvent(LastHookEvent event);
    void adopt(const Agent& agent, const QDateTime& now);

    const AppSettings& m_settings;
    std::optional<LastHookEvent> m_lastHookEvent;
    WaitRegistry m_waits;
    // The agents with an open wait and the start of the earliest, as last published.
    QHash<Member, QDateTime> m_awaitingInput;
    QHash<QString, QDateTime> m_lastPosted;
    StatusTransitionTracker m_tracker;
    // A handed-over turn of an agent with no session file to vouch for it,
    // kept until its server does or an event of its comes first.
    struct Unvouched {
        TurnHandover::Turn turn;
        QDateTime handedAt;
    };
    // What the centre knows of one agent's turn, all in one record: an agent
    // that leaves the list leaves with all of it.
    struct Turn {
        // The turn's start event.
        std::optional<QDateTime> taskStart;
        // Its last turn event was its stop, or its turn was broken off.
        bool ended = false;
        // The last start, stop, input or progress event.
        std::optional<QDateTime> lastHook;
        // What the last pass saw.
        std::optional<OrcaAgentState> lastOrca;
        std::optional<AgentStatus> lastStatus;
        // The start of the working stretch its session file showed.
        std::optional<QDateTime> workStart;
        // At rest straight from a dialog, since the rest that began then.
        std::optional<std::optional<QDateTime>> restsUnfinished;
        // Its turn ended with its stop event since its last wait began: the
        // rest that follows is that finished turn's, however fast it came.
        bool finishedSinceWait = false;
        // First seen waiting while a handover was due: announced at the
        // first pass after it came, unless the copy before told it.
        bool untoldFirstSight = false;
        std::optional<Unvouched> unvouched;
        // The handed-over turn's announced requests, for the threads its
        // server has not spoken of yet (see takeUpTurn()).
        std::optional<Unvouched> handedRequests;
    };
    QHash<Member, Turn> m_turns;
    // An event of the agent came: the turn handed over, if any, is taken up
    // or left, and its last event is now.
    Turn& turnMovedOn(const Agent& agent, const QDateTime& now);
    // A turn handed over, taken up where it left off.
    static void takeUp(Turn& turn, const TurnHandover::Turn& handed);
    bool m_handoverDue = false;
    // The turns handed over by the copy before this one, not yet taken up.
    std::optional<TurnHandover> m_handover;
    bool m_anyOrcaWorking = false;
    bool m_anyClaudeWorking = false;
};

} // namespace pomarel
