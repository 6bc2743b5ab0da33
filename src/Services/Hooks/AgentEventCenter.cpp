#include "Services/Hooks/AgentEventCenter.h"

#include "Platform/Clock.h"
#include "Services/Settings/AppSettings.h"
#include "Shared/ShortTime.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSet>

namespace pomarel {

namespace {

// This file's texts, translated under the context "AgentEventCenter".
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(AgentEventCenter)
};

QString waitingText()
{
    return Tr::tr("Waiting for your answer");
}

// A short duration: "59s", "59m", "1h 0m", "1d 0h"; a negative count is 0s.
QString durationText(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    if (seconds < 60)
        return QStringLiteral("%1s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1m").arg(seconds / 60);
    if (seconds < 86400)
        return QStringLiteral("%1h %2m").arg(seconds / 3600).arg(seconds % 3600 / 60);
    return QStringLiteral("%1d %2h").arg(seconds / 86400).arg(seconds % 86400 / 3600);
}

bool isWorkingPhase(OrcaAgentState::Phase phase)
{
    using Phase = OrcaAgentState::Phase;
    return phase == Phase::working || phase == Phase::blocked || phase == Phase::waiting;
}

bool isFinishedPhase(OrcaAgentState::Phase phase)
{
    using Phase = OrcaAgentState::Phase;
    return phase == Phase::done || phase == Phase::idle;
}

QString noticeKey(const AgentEventCenter::Notice& notice)
{
    return QStringLiteral("%1-%2-%3").arg(notice.agent.pid).arg(notice.agent.startSec).arg(rawValue(notice.kind));
}

template <typename Value>
void keepOnly(QHash<AgentController::Member, Value>& map, const QSet<AgentController::Member>& live)
{
    map.removeIf([&live](const auto& entry) { return !live.contains(entry.key()); });
}

} // namespace

AgentEventCenter::AgentEventCenter(const AppSettings& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
{ }

QString AgentEventCenter::doneAfter(double seconds)
{
    return Tr::tr("Done after %1").arg(durationText(qint64(seconds)));
}

void AgentEventCenter::noteHook(AgentEventKind kind, const std::optional<Agent>& agent, const QDateTime& now)
{
    setLastHookEvent(LastHookEvent {now, kind, agent ? std::optional(agent->label) : std::nullopt});
}

std::optional<QString> AgentEventCenter::lastHookEvent() const
{
    if (!m_lastHookEvent)
        return std::nullopt;
    const LastHookEvent& last = *m_lastHookEvent;
    return QStringLiteral("%1 \u00B7 %2 \u00B7 %3")
        .arg(ShortTime::of(last.at), rawValue(last.kind), last.label.value_or(Tr::tr("matches no agent")));
}

void AgentEventCenter::handleHook(AgentEventKind kind, const std::optional<Agent>& agent, const QDateTime& now)
{
    noteHook(kind, agent, now);
    if (!agent)
        return;
    adopt(*agent);
    const Member key = agent->member;
    m_lastHook.insert(key, now);
    // The agent moved before its server vouched for a handed-over turn.
    m_unvouched.remove(key);
    if (kind != AgentEventKind::input) {
        forgetAnnounced(key);
        m_serverRequests.remove(key);
    }

    switch (kind) {
    case AgentEventKind::input:
        // A wait the copy before announced: the same wait while the session
        // file, read as the event came, still shows it; else a new dialog.
        if (const auto before = m_announcedBefore.constFind(key);
            before != m_announcedBefore.cend() && (agent->sessionStatusAt != *before || newServerRequest(key)))
            forgetAnnounced(key);
        if (!m_awaitingInput.contains(key)) {
            auto awaiting = m_awaitingInput;
            awaiting.insert(key, now);
            setAwaitingInput(awaiting);
        }
        m_finishedSinceWait.remove(key);
        emitFor(*agent, AgentEventKind::input, waitingText(), now);
        break;
    case AgentEventKind::start:
        if (m_awaitingInput.contains(key)) {
            auto awaiting = m_awaitingInput;
            awaiting.remove(key);
            setAwaitingInput(awaiting);
        }
        m_taskStart.insert(key, now);
        m_turnEnded.remove(key);
        m_restsUnfinished.remove(key);
        m_finishedSinceWait.remove(key);
        break;
    case AgentEventKind::stop: {
        // The turn's own end: it ran, whether or not a pass saw it work
        // after its dialog was answered, and its rest is a finished turn's.
        m_turnEnded.insert(key);
        m_finishedSinceWait.insert(key);
        m_restsUnfinished.remove(key);
        if (m_awaitingInput.contains(key)) {
            auto awaiting = m_awaitingInput;
            awaiting.remove(key);
            setAwaitingInput(awaiting);
        }
        const std::optional<QDateTime> started
            = m_taskStart.contains(key) ? std::optional(m_taskStart.take(key)) : std::nullopt;
        if (!started) {
            emitFor(*agent, AgentEventKind::stop, Tr::tr("Done"), now);
            break;
        }
        const double duration = secondsBetween(*started, now);
        if (m_settings.notifyMinWorkSec() > duration)
            break;
        emitFor(*agent, AgentEventKind::stop, doneAfter(duration), now);
        break;
    }
    }
}

void AgentEventCenter::handleProgress(const std::optional<Agent>& agent, const QDateTime& now)
{
    if (!agent)
        return;
    adopt(*agent);
    forgetAnnounced(agent->member);
    m_serverRequests.remove(agent->member);
    m_unvouched.remove(agent->member);
    m_lastHook.insert(agent->member, now);
    if (m_awaitingInput.contains(agent->member)) {
        auto awaiting = m_awaitingInput;
        awaiting.remove(agent->member);
        setAwaitingInput(awaiting);
    }
}

void AgentEventCenter::handleInterrupted(const std::optional<Agent>& agent, const QDateTime& now)
{
    handleProgress(agent, now);
    if (agent) {
        m_taskStart.remove(agent->member);
        m_turnEnded.insert(agent->member);
    }
}

void AgentEventCenter::observe(const QList<Agent>& agents, const QDateTime& now)
{
    QSet<Member> live;
    live.reserve(agents.size());
    for (const Agent& agent : agents) {
        live.insert(agent.member);
        adopt(agent);
    }
    // Every agent listed has had its chance: the rest of the handover is of
    // agents that are gone.
    m_handover.reset();
    keepOnly(m_lastHook, live);
    keepOnly(m_lastInputNotice, live);
    keepOnly(m_taskStart, live);
    keepOnly(m_lastOrca, live);
    keepOnly(m_lastStatus, live);
    keepOnly(m_workStart, live);
    keepOnly(m_unvouched, live);
    keepOnly(m_restsUnfinished, live);
    keepOnly(m_serverRequests, live);
    for (QSet<Member>* set : {&m_turnEnded, &m_finishedSinceWait, &m_untoldFirstSight})
        set->removeIf([&live](const Member& member) { return !live.contains(member); });

    const QHash<Member, QDateTime> awaited = m_awaitingInput;
    updateAwaiting(agents);
    settleAnnounced(agents);
    observeOrca(agents, now);
    observeClaude(agents, awaited, now);

    // Agents with a better source of truth, or that report their turns through
    // hooks, never get the CPU-idle guess.
    QSet<Member> excluded;
    for (const Agent& agent : agents) {
        if (agent.orcaState || agent.statusFromClaudeSession)
            excluded.insert(agent.member);
    }
    for (auto hook = m_lastHook.cbegin(); hook != m_lastHook.cend(); ++hook) {
        if (m_taskStart.contains(hook.key()) || secondsBetween(hook.value(), now) < hookQuietSec)
            excluded.insert(hook.key());
    }

    QList<StatusTransitionTracker::Observation> observations;
    observations.reserve(agents.size());
    for (const Agent& agent : agents)
        observations.append({agent.member, agent.status});
    const QList<Member> finished
        = m_tracker.update(observations, now, m_settings.notifyMinWorkSec(), m_settings.cpuIdleDebounceSec(), excluded);
    for (const Member& member : finished) {
        const auto agent
            = std::find_if(agents.cbegin(), agents.cend(), [&member](const Agent& a) { return a.member == member; });
        if (agent != agents.cend())
            emitFor(*agent, AgentEventKind::stop, Tr::tr("Looks done (CPU went idle)"), now);
    }
}

void AgentEventCenter::updateAwaiting(const QList<Agent>& agents)
{
    if (m_awaitingInput.isEmpty() && m_awaitingStatus.isEmpty())
        return;
    QHash<Member, const Agent*> current;
    for (const Agent& agent : agents) {
        if (!current.contains(agent.member))
            current.insert(agent.member, &agent);
    }

    QHash<Member, QDateTime> next = m_awaitingInput;
    for (auto wait = m_awaitingInput.cbegin(); wait != m_awaitingInput.cend(); ++wait) {
        const auto found = current.constFind(wait.key());
        if (found == current.cend()) {
            next.remove(wait.key()); // the agent is gone
            continue;
        }
        const Agent& agent = **found;
        const AgentStatus base = m_awaitingStatus.value(wait.key(), agent.status);
        if (agent.status == AgentStatus::paused)
            next.remove(wait.key());
        else if (agent.status == AgentStatus::working && base != AgentStatus::working)
            next.remove(wait.key()); // back at work
        else if (agent.sessionStatusAt && *agent.sessionStatusAt > wait.value())
            next.remove(wait.key()); // its session moved on since: the dialog was answered or refused there
    }

    QHash<Member, AgentStatus> statuses;
    for (auto wait = next.cbegin(); wait != next.cend(); ++wait) {
        if (const auto old = m_awaitingStatus.constFind(wait.key()); old != m_awaitingStatus.cend())
            statuses.insert(wait.key(), *old);
        else if (const auto agent = current.constFind(wait.key()); agent != current.cend())
            statuses.insert(wait.key(), (*agent)->status);
    }
    m_awaitingStatus = statuses;
    setAwaitingInput(next);
}

void AgentEventCenter::observeOrca(const QList<Agent>& agents, const QDateTime& now)
{
    m_anyOrcaWorking = false;
    for (const Agent& agent : agents) {
        if (!agent.orcaState)
            continue;
        const OrcaAgentState& state = *agent.orcaState;
        const std::optional<OrcaAgentState> previous
            = m_lastOrca.contains(agent.member) ? std::optional(m_lastOrca.value(agent.member)) : std::nullopt;
        m_lastOrca.insert(agent.member, state);
        if (state.phase == OrcaAgentState::Phase::working)
            m_anyOrcaWorking = true;
        if (agent.statusFromClaudeSession || !previous || *previous == state)
            continue;

        if (isWorkingPhase(previous->phase) && isFinishedPhase(state.phase)) {
            const double duration = secondsBetween(previous->startedAt, state.startedAt);
            if (duration >= m_settings.notifyMinWorkSec())
                emitFor(agent, AgentEventKind::stop, doneAfter(duration), now);
        } else if (state.awaitsUser() && !previous->awaitsUser()) {
            emitFor(agent, AgentEventKind::input, waitingText(), now);
        }
    }
}

void AgentEventCenter::observeClaude(
    const QList<Agent>& agents, const QHash<Member, QDateTime>& awaited, const QDateTime& now)
{
    m_anyClaudeWorking = std::any_of(agents.cbegin(), agents.cend(),
        [](const Agent& agent) { return agent.statusFromClaudeSession && agent.status == AgentStatus::working; });
    for (const Agent& agent : agents) {
        const Member key = agent.member;
        const bool seenBefore = m_lastStatus.contains(key);
        const AgentStatus previous = m_lastStatus.value(key, agent.status);
        m_lastStatus.insert(key, agent.status);
        const std::optional<QDateTime> started
            = m_workStart.contains(key) ? std::optional(m_workStart.value(key)) : std::nullopt;

        switch (agent.status) {
        case AgentStatus::ready:
        case AgentStatus::idle:
        case AgentStatus::paused:
            m_workStart.remove(key);
            break;
        case AgentStatus::working:
            if (!started)
                m_workStart.insert(key, now);
            m_restsUnfinished.remove(key);
            break;
        case AgentStatus::waiting:
            break; // a stretch runs on through waits
        }

        if (!agent.statusFromClaudeSession)
            continue;
        if (agent.status == AgentStatus::waiting) {
            if (seenBefore && previous == AgentStatus::waiting && !m_untoldFirstSight.contains(key))
                continue;
            m_finishedSinceWait.remove(key);
            if (seenBefore && previous != AgentStatus::waiting) {
                emitFor(agent, AgentEventKind::input, waitingText(), now);
                continue;
            }
            // Waiting as this copy first sees it (a dialog open at its start,
            // or an agent only now listed): a real wait the user has not been
            // told of, unless an event already did or the copy before this
            // one did (the handover says; wait for it while it may come).
            if (m_handoverDue) {
                m_untoldFirstSight.insert(key);
                continue;
            }
            m_untoldFirstSight.remove(key);
            if (!awaited.contains(key))
                emitFor(agent, AgentEventKind::input, waitingText(), now);
            continue;
        }
        m_untoldFirstSight.remove(key);
        if (!seenBefore || previous == agent.status)
            continue;
        // Straight from a dialog back to the prompt: the user refused it or
        // broke the turn off there, which is no finished task. A stop event
        // since the dialog says the turn ran on and finished, too fast for a
        // pass to see it work.
        const bool finished = agent.status == AgentStatus::ready || agent.status == AgentStatus::idle;
        if (finished && previous != AgentStatus::working
            && (previous == AgentStatus::waiting || awaited.contains(key)) && !m_finishedSinceWait.contains(key))
            m_restsUnfinished.insert(key, agent.statusSince);
        if (!finished || previous != AgentStatus::working)
            continue;
        const double duration = secondsBetween(started.value_or(now), agent.statusSince.value_or(now));
        if (m_settings.notifyMinWorkSec() > duration)
            continue;
        emitFor(agent, AgentEventKind::stop, doneAfter(duration), now);
    }
}

void AgentEventCenter::emitFor(const Agent& agent, AgentEventKind kind, const QString& body, const QDateTime& now)
{
    emitNotice(Notice {agent.member, kind, agent.label, body}, now);
}

void AgentEventCenter::emitNotice(const Notice& notice, const QDateTime& now)
{
    if (!m_settings.notifyEnabled())
        return;
    if (notice.kind == AgentEventKind::input && m_announcedBefore.contains(notice.agent))
        return;
    const QString key = noticeKey(notice);
    if (const auto posted = m_lastPosted.constFind(key);
        posted != m_lastPosted.cend() && secondsBetween(*posted, now) < dedupeSec)
        return;
    m_lastPosted.removeIf([&now](const auto& entry) { return secondsBetween(entry.value(), now) >= dedupeSec; });
    m_lastPosted.insert(key, now);
    if (notice.kind == AgentEventKind::input)
        m_lastInputNotice.insert(notice.agent, now);
    post(notice);
}

TurnHandover AgentEventCenter::handOver(const QDateTime& now) const
{
    TurnHandover handover;
    handover.handedAt = now;
    QSet<Member> members;
    for (auto it = m_taskStart.cbegin(); it != m_taskStart.cend(); ++it)
        members.insert(it.key());
    for (auto it = m_workStart.cbegin(); it != m_workStart.cend(); ++it)
        members.insert(it.key());
    for (auto it = m_lastInputNotice.cbegin(); it != m_lastInputNotice.cend(); ++it)
        members.insert(it.key());
    for (auto it = m_announcedBefore.cbegin(); it != m_announcedBefore.cend(); ++it)
        members.insert(it.key());
    for (auto it = m_unvouched.cbegin(); it != m_unvouched.cend(); ++it)
        members.insert(it.key());
    for (auto it = m_restsUnfinished.cbegin(); it != m_restsUnfinished.cend(); ++it) {
        if (it.value())
            members.insert(it.key());
    }
    for (const Member& member : std::as_const(members)) {
        // Handed to this copy and not yet vouched for: handed on as it came.
        if (const auto unvouched = m_unvouched.constFind(member); unvouched != m_unvouched.cend()) {
            handover.turns.append(unvouched->turn);
            continue;
        }
        TurnHandover::Turn turn {member, std::nullopt, std::nullopt, std::nullopt};
        if (const auto start = m_taskStart.constFind(member); start != m_taskStart.cend())
            turn.taskStart = *start;
        if (const auto start = m_workStart.constFind(member); start != m_workStart.cend())
            turn.workStart = *start;
        // Announced: it waits now and was told it does. (The next copy checks
        // that the notice came while its session already waited as it does
        // then, so a notice of an earlier wait never counts for a later one.)
        const bool waits = m_awaitingInput.contains(member) || m_lastStatus.value(member) == AgentStatus::waiting
            || m_announcedBefore.contains(member);
        const ServerRequests requests = m_serverRequests.value(member);
        if (m_announcedBefore.contains(member)) {
            turn.announcedAt = now;
            turn.announcedRequest = requests.announcedBefore ? requests.announcedBefore : requests.current;
        } else if (const auto told = m_lastInputNotice.constFind(member); waits && told != m_lastInputNotice.cend()) {
            turn.announcedAt = *told;
            // The request of the wait told: the current one, if the notice
            // came while it lasted.
            const auto since = m_awaitingInput.constFind(member);
            if (since == m_awaitingInput.cend() || *told >= *since)
                turn.announcedRequest = requests.current;
        }
        // At rest from a dialog: the next copy would otherwise take the rest
        // for a finished turn's.
        if (const auto rest = m_restsUnfinished.constFind(member); rest != m_restsUnfinished.cend())
            turn.unfinishedRestSince = *rest;
        if (turn.taskStart || turn.workStart || turn.announcedAt || turn.unfinishedRestSince)
            handover.turns.append(turn);
    }
    std::sort(handover.turns.begin(), handover.turns.end(),
        [](const TurnHandover::Turn& a, const TurnHandover::Turn& b) { return a.agent < b.agent; });
    return handover;
}

void AgentEventCenter::takeOver(const TurnHandover& handover)
{
    m_handover = handover;
    m_handoverDue = false;
}

void AgentEventCenter::adopt(const Agent& agent)
{
    if (!m_handover)
        return;
    const auto turn = std::find_if(m_handover->turns.begin(), m_handover->turns.end(),
        [&agent](const TurnHandover::Turn& each) { return each.agent == agent.member; });
    if (turn == m_handover->turns.end())
        return;
    // A Claude Code row without its session's time yet: decided at a pass.
    if (agent.statusFromClaudeSession && !agent.sessionStatusAt)
        return;
    const TurnHandover::Turn handed = *turn;
    m_handover->turns.erase(turn);
    // No session file to say that nothing happened since: the agent's
    // server may (takeUpTurn()).
    if (!agent.statusFromClaudeSession) {
        m_unvouched.insert(agent.member, Unvouched {handed, m_handover->handedAt});
        return;
    }
    const Member key = agent.member;
    // The same rest, from a dialog, as the copy before saw it begin.
    const bool atRest = agent.status == AgentStatus::ready || agent.status == AgentStatus::idle;
    if (handed.unfinishedRestSince && atRest && agent.statusSince == handed.unfinishedRestSince)
        m_restsUnfinished.insert(key, agent.statusSince);
    // Only a session file says that nothing happened since: its status, and
    // when it took it, are the agent's own record.
    const bool underWay = agent.status == AgentStatus::working || agent.status == AgentStatus::waiting;
    if (!agent.statusFromClaudeSession || !underWay || !agent.sessionStatusAt
        || *agent.sessionStatusAt > m_handover->handedAt)
        return;
    if (handed.taskStart && !m_taskStart.contains(key)) {
        m_taskStart.insert(key, *handed.taskStart);
        m_turnEnded.remove(key);
    }
    if (handed.workStart && !m_workStart.contains(key))
        m_workStart.insert(key, *handed.workStart);
    // The notice went out while the session already waited as it still does.
    if (handed.announcedAt && agent.status == AgentStatus::waiting && *agent.sessionStatusAt <= *handed.announcedAt)
        m_announcedBefore.insert(key, *agent.sessionStatusAt);
}

void AgentEventCenter::takeUpTurn(const Agent& agent, const QDateTime& turnStart, bool waiting)
{
    adopt(agent);
    const auto pending = m_unvouched.find(agent.member);
    if (pending == m_unvouched.end())
        return;
    const Unvouched handed = *pending;
    m_unvouched.erase(pending);
    // A turn begun after the handover: the one handed over ended meanwhile.
    if (turnStart > handed.handedAt)
        return;
    const Member key = agent.member;
    if (handed.turn.taskStart && !m_taskStart.contains(key)) {
        m_taskStart.insert(key, *handed.turn.taskStart);
        m_turnEnded.remove(key);
    }
    if (handed.turn.workStart && !m_workStart.contains(key))
        m_workStart.insert(key, *handed.turn.workStart);
    // The copy before announced the wait of this same turn, which still
    // waits, for the same request as far as the server said.
    if (handed.turn.announcedAt && waiting && turnStart <= *handed.turn.announcedAt) {
        ServerRequests& requests = m_serverRequests[key];
        requests.announcedBefore = handed.turn.announcedRequest;
        if (!newServerRequest(key))
            m_announcedBefore.insert(key, std::nullopt);
        else
            requests.announcedBefore.reset();
    }
}

void AgentEventCenter::noteWaitRequest(const Agent& agent, const QString& request, const QDateTime& now)
{
    const Member key = agent.member;
    m_serverRequests[key].current = request;
    if (!m_announcedBefore.contains(key) || !newServerRequest(key))
        return;
    // Asked while no copy ran: a wait the user has not been told of.
    forgetAnnounced(key);
    if (m_awaitingInput.contains(key))
        emitFor(agent, AgentEventKind::input, waitingText(), now);
}

bool AgentEventCenter::newServerRequest(const Member& member) const
{
    const auto requests = m_serverRequests.constFind(member);
    return requests != m_serverRequests.cend() && requests->current && requests->announcedBefore
        && *requests->current != *requests->announcedBefore;
}

void AgentEventCenter::forgetAnnounced(const Member& member)
{
    m_announcedBefore.remove(member);
    if (const auto requests = m_serverRequests.find(member); requests != m_serverRequests.end())
        requests->announcedBefore.reset();
}

void AgentEventCenter::settleAnnounced(const QList<Agent>& agents)
{
    if (m_announcedBefore.isEmpty())
        return;
    QHash<Member, const Agent*> current;
    for (const Agent& agent : agents)
        current.insert(agent.member, &agent);
    // The wait announced before lasts while the agent waits as its session
    // file began to then.
    m_announcedBefore.removeIf([this, &current](const auto& entry) {
        const Agent* agent = current.value(entry.key());
        // Vouched for by its server: it lasts until an event ends it.
        if (!entry.value())
            return !agent;
        const bool waits = agent && (agent->status == AgentStatus::waiting || m_awaitingInput.contains(entry.key()));
        return !waits || agent->sessionStatusAt != entry.value();
    });
}

void AgentEventCenter::setLastHookEvent(LastHookEvent event)
{
    // The text shows the time to the minute, and every time zone's minutes
    // begin with UTC's: within one minute the text changes only with the
    // kind or the agent.
    constexpr qint64 minute = 60 * 1000;
    const bool same = m_lastHookEvent && m_lastHookEvent->kind == event.kind && m_lastHookEvent->label == event.label
        && m_lastHookEvent->at.toMSecsSinceEpoch() / minute == event.at.toMSecsSinceEpoch() / minute;
    m_lastHookEvent = std::move(event);
    if (!same)
        Q_EMIT lastHookEventChanged();
}

void AgentEventCenter::setAwaitingInput(const QHash<Member, QDateTime>& awaiting)
{
    if (m_awaitingInput == awaiting)
        return;
    m_awaitingInput = awaiting;
    Q_EMIT awaitingInputChanged();
}

} // namespace pomarel
