#include "Services/Hooks/AgentEventCenter.h"

#include "Platform/Clock.h"
#include "Services/Settings/AppSettings.h"
#include "Shared/ShortTime.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSet>
#include <utility>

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

// The agent's session file as a pass read it is older than the file's own
// wait shown now: the pass began before the dialog showed, and its status
// says nothing of that dialog's end.
bool readBeforeItsWait(const WaitRegistry& waits, const AgentEventCenter::Agent& agent)
{
    if (!agent.sessionStatusAt)
        return false;
    const QList<const WaitRegistry::Wait*> open = waits.openWaits(agent.member);
    return std::any_of(open.cbegin(), open.cend(), [&agent](const WaitRegistry::Wait* wait) {
        const std::optional<QDateTime> own = wait->sessionWait();
        return own && *own > *agent.sessionStatusAt;
    });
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

void AgentEventCenter::handleHook(AgentEventKind kind, const std::optional<Agent>& agent, const QDateTime& now,
    const std::optional<WaitSign>& sign)
{
    noteHook(kind, agent, now);
    if (!agent)
        return;
    const Member key = agent->member;
    Turn& turn = turnMovedOn(*agent, now);
    // The session file, read as a start or stop event came, shows a dialog:
    // one that opened after the event was sent, which the event does not end.
    const bool dialogSince = sign && sign->sessionReadNow && sign->sessionWaits;

    switch (kind) {
    case AgentEventKind::input: {
        // By default the event names no wait of its own; the session file's
        // status time it carries, when any, tells a wait the file began at
        // another moment apart.
        WaitSign evidence = sign.value_or(WaitSign::unnamed(WaitSign::Source::hook));
        if (!sign && agent->sessionStatusAt) {
            evidence.sessionStatusAt = agent->sessionStatusAt;
            evidence.sessionWaits = agent->statusFromClaudeSession && agent->status == AgentStatus::waiting;
        }
        const WaitRegistry::Wait* wait = m_waits.see(key, evidence, now);
        syncAwaiting();
        // A late sign of a wait that is over already.
        if (!wait)
            break;
        const quint64 serial = wait->serial;
        turn.finishedSinceWait = false;
        announce(*agent, serial, now);
        break;
    }
    case AgentEventKind::start:
        if (!dialogSince)
            endWaits(key, now, AgentStatus::working);
        turn.taskStart = now;
        turn.ended = false;
        turn.restsUnfinished.reset();
        turn.finishedSinceWait = false;
        break;
    case AgentEventKind::stop: {
        // The turn's own end: it ran, whether or not a pass saw it work
        // after its dialog was answered, and its rest is a finished turn's.
        turn.ended = true;
        turn.finishedSinceWait = true;
        turn.restsUnfinished.reset();
        if (!dialogSince)
            endWaits(key, now, AgentStatus::ready);
        const std::optional<QDateTime> started = std::exchange(turn.taskStart, std::nullopt);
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

AgentEventCenter::Turn& AgentEventCenter::turnMovedOn(const Agent& agent, const QDateTime& now)
{
    adopt(agent, now);
    Turn& turn = m_turns[agent.member];
    turn.lastHook = now;
    // The agent moved before its server vouched for a handed-over turn.
    turn.unvouched.reset();
    return turn;
}

void AgentEventCenter::handleProgress(const std::optional<Agent>& agent, const QDateTime& now)
{
    if (!agent)
        return;
    turnMovedOn(*agent, now);
    endWaits(agent->member, now, AgentStatus::working);
}

void AgentEventCenter::endWait(const std::optional<Agent>& agent, const WaitSign& sign, const QDateTime& now)
{
    if (!agent)
        return;
    turnMovedOn(*agent, now);
    m_waits.end(agent->member, sign, now, AgentStatus::working);
    syncAwaiting();
}

void AgentEventCenter::endWaits(const Member& member, const QDateTime& now, AgentStatus after)
{
    m_waits.endAll(member, now, after);
    syncAwaiting();
}

void AgentEventCenter::handleInterrupted(const std::optional<Agent>& agent, const QDateTime& now)
{
    handleProgress(agent, now);
    if (agent) {
        endWaits(agent->member, now, AgentStatus::idle);
        Turn& turn = m_turns[agent->member];
        turn.taskStart.reset();
        turn.ended = true;
    }
}

void AgentEventCenter::observe(const QList<Agent>& agents, const QDateTime& now)
{
    QSet<Member> live;
    live.reserve(agents.size());
    for (const Agent& agent : agents) {
        live.insert(agent.member);
        adopt(agent, now);
    }
    // Every agent listed has had its chance: the rest of the handover is of
    // agents that are gone.
    m_handover.reset();
    keepOnly(m_turns, live);
    m_waits.keepOnly(live);

    const QHash<Member, QDateTime> awaited = m_awaitingInput;
    updateAwaiting(agents, now);
    observeOrca(agents, now);
    observeClaude(agents, awaited, now);
    syncAwaiting();

    // Agents with a better source of truth, or that report their turns through
    // hooks, never get the CPU-idle guess.
    QSet<Member> excluded;
    for (const Agent& agent : agents) {
        if (agent.orcaState || agent.statusFromClaudeSession)
            excluded.insert(agent.member);
    }
    for (auto turn = m_turns.cbegin(); turn != m_turns.cend(); ++turn) {
        if (turn->lastHook && (turn->taskStart || secondsBetween(*turn->lastHook, now) < hookQuietSec))
            excluded.insert(turn.key());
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

void AgentEventCenter::updateAwaiting(const QList<Agent>& agents, const QDateTime& now)
{
    for (const Agent& agent : agents) {
        const QList<const WaitRegistry::Wait*> open = m_waits.openWaits(agent.member);
        if (open.isEmpty()) {
            // The file's status, which no wait of it before may outlast.
            if (agent.sessionStatusAt && agent.status != AgentStatus::waiting)
                m_waits.sessionMovedOn(agent.member, *agent.sessionStatusAt, now, agent.status);
            continue;
        }
        // The status the agent had when its earliest wait was first looked at.
        std::optional<AgentStatus> base;
        for (const WaitRegistry::Wait* wait : open) {
            if (!wait->firstStatus)
                m_waits.setFirstStatus(wait->serial, agent.status);
        }
        base = m_waits.openWaits(agent.member).first()->firstStatus;
        if (readBeforeItsWait(m_waits, agent) && agent.status != AgentStatus::paused)
            continue;
        if (agent.status == AgentStatus::paused)
            m_waits.endAll(agent.member, now, AgentStatus::paused);
        else if (agent.sessionStatusAt && agent.status != AgentStatus::waiting)
            // Its session moved on since a wait began: the dialog was
            // answered or refused there, when the file says (a read that
            // comes late ends no wait the file took since).
            m_waits.sessionMovedOn(agent.member, *agent.sessionStatusAt, now, agent.status);
        else if (agent.status == AgentStatus::working && base != AgentStatus::working)
            m_waits.endAll(agent.member, now, AgentStatus::working); // back at work
    }
}

void AgentEventCenter::observeOrca(const QList<Agent>& agents, const QDateTime& now)
{
    m_anyOrcaWorking = false;
    for (const Agent& agent : agents) {
        if (!agent.orcaState)
            continue;
        const OrcaAgentState& state = *agent.orcaState;
        const std::optional<OrcaAgentState> previous = std::exchange(m_turns[agent.member].lastOrca, state);
        if (state.phase == OrcaAgentState::Phase::working)
            m_anyOrcaWorking = true;
        // The pane no longer waits: the waits its record showed are over.
        if (!state.awaitsUser())
            endWaitsOf(agent.member, WaitSign::Source::pane, now, agent.status);
        if (agent.statusFromClaudeSession || !previous || *previous == state)
            continue;

        if (isWorkingPhase(previous->phase) && isFinishedPhase(state.phase)) {
            const double duration = secondsBetween(previous->startedAt, state.startedAt);
            if (duration >= m_settings.notifyMinWorkSec())
                emitFor(agent, AgentEventKind::stop, doneAfter(duration), now);
        } else if (state.awaitsUser() && !previous->awaitsUser()) {
            const WaitSign sign {WaitSign::Source::pane, QString::number(state.startedAt.toMSecsSinceEpoch())};
            if (const WaitRegistry::Wait* wait = m_waits.see(agent.member, sign, now))
                announce(agent, wait->serial, now);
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
        Turn& turn = m_turns[key];
        const bool seenBefore = turn.lastStatus.has_value();
        const AgentStatus previous = std::exchange(turn.lastStatus, agent.status).value_or(agent.status);
        const std::optional<QDateTime> started = turn.workStart;

        switch (agent.status) {
        case AgentStatus::ready:
        case AgentStatus::idle:
        case AgentStatus::paused:
            turn.workStart.reset();
            break;
        case AgentStatus::working:
            if (!started)
                turn.workStart = now;
            turn.restsUnfinished.reset();
            break;
        case AgentStatus::waiting:
            break; // a stretch runs on through waits
        }

        if (!agent.statusFromClaudeSession)
            continue;
        if (agent.status == AgentStatus::waiting) {
            // The file's wait, named by the moment the file took it.
            const WaitSign sign = agent.sessionStatusAt
                ? WaitSign::sessionWait(*agent.sessionStatusAt)
                : WaitSign::unnamed(WaitSign::Source::sessionFile);
            const WaitRegistry::Wait* wait = m_waits.see(key, sign, now);
            if (!wait)
                continue; // a wait that is over already
            const quint64 serial = wait->serial;
            m_waits.setFirstStatus(serial, agent.status);
            // The same status on: told already, unless the file began
            // another wait since (a dialog answered and the next one up
            // between two passes), which the told-once rule lets through.
            if (!seenBefore || previous != AgentStatus::waiting || turn.untoldFirstSight)
                turn.finishedSinceWait = false;
            // Waiting as this copy first sees it (a dialog open at its start,
            // or an agent only now listed): a real wait the user has not been
            // told of, unless an event already did or the copy before this
            // one did (the handover says; wait for it while it may come).
            if (m_handoverDue && (!seenBefore || turn.untoldFirstSight)) {
                turn.untoldFirstSight = true;
                continue;
            }
            turn.untoldFirstSight = false;
            // Told once, whichever sign of it came first.
            announce(agent, serial, now);
            continue;
        }
        // The file no longer shows a dialog: the waits it showed are over.
        if (seenBefore && previous == AgentStatus::waiting && !readBeforeItsWait(m_waits, agent))
            endWaitsOf(key, WaitSign::Source::sessionFile, now, agent.status);
        turn.untoldFirstSight = false;
        if (!seenBefore || previous == agent.status)
            continue;
        // Straight from a dialog back to the prompt: the user refused it or
        // broke the turn off there, which is no finished task. A stop event
        // since the dialog says the turn ran on and finished, too fast for a
        // pass to see it work.
        const bool finished = agent.status == AgentStatus::ready || agent.status == AgentStatus::idle;
        if (finished && previous != AgentStatus::working
            && (previous == AgentStatus::waiting || awaited.contains(key)) && !turn.finishedSinceWait)
            turn.restsUnfinished = agent.statusSince;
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

void AgentEventCenter::announce(const Agent& agent, quint64 serial, const QDateTime& now)
{
    // Nothing is told with notices off, so the wait is not taken as told:
    // the copy after this one tells it.
    if (!m_settings.notifyEnabled() || !m_waits.tell(serial, now))
        return;
    post(Notice {agent.member, AgentEventKind::input, agent.label, waitingText()});
}

void AgentEventCenter::syncAwaiting()
{
    const QHash<Member, QDateTime> awaiting = m_waits.waiting();
    if (m_awaitingInput == awaiting)
        return;
    m_awaitingInput = awaiting;
    Q_EMIT awaitingInputChanged();
}

void AgentEventCenter::endWaitsOf(const Member& member, WaitSign::Source source, const QDateTime& now,
    AgentStatus after)
{
    m_waits.endFrom(member, source, now, after);
}

void AgentEventCenter::emitNotice(const Notice& notice, const QDateTime& now)
{
    if (!m_settings.notifyEnabled())
        return;
    const QString key = noticeKey(notice);
    if (const auto posted = m_lastPosted.constFind(key);
        posted != m_lastPosted.cend() && secondsBetween(*posted, now) < dedupeSec)
        return;
    m_lastPosted.removeIf([&now](const auto& entry) { return secondsBetween(entry.value(), now) >= dedupeSec; });
    m_lastPosted.insert(key, now);
    post(notice);
}

TurnHandover AgentEventCenter::handOver(const QDateTime& now) const
{
    TurnHandover handover;
    handover.handedAt = now;
    QSet<Member> members;
    for (auto it = m_turns.cbegin(); it != m_turns.cend(); ++it) {
        if (it->taskStart || it->workStart || it->unvouched || (it->restsUnfinished && *it->restsUnfinished))
            members.insert(it.key());
    }
    for (auto it = m_awaitingInput.cbegin(); it != m_awaitingInput.cend(); ++it)
        members.insert(it.key());
    for (const Member& member : std::as_const(members)) {
        const Turn known = m_turns.value(member);
        // Handed to this copy and not yet vouched for: handed on as it came.
        if (known.unvouched) {
            handover.turns.append(known.unvouched->turn);
            continue;
        }
        TurnHandover::Turn turn {member, known.taskStart, known.workStart, std::nullopt};
        // Announced: it waits now and was told it does. (The next copy checks
        // that the notice came while its session already waited as it does
        // then, so a notice of an earlier wait never counts for a later one.)
        // The server's requests the waits told were for name them to the
        // next copy, which then tells every other request apart; so do those
        // the copy before told, not seen again yet.
        for (const WaitRegistry::Wait* wait : m_waits.openWaits(member)) {
            if (!wait->told())
                continue;
            const QDateTime told = wait->toldBefore ? now : *wait->toldAt;
            if (!turn.announcedAt || *turn.announcedAt < told)
                turn.announcedAt = told;
            // A wait told before its request came is named by its stretch
            // of waiting where the server's moment names it, else by its
            // thread.
            QStringList requests;
            QString stretch;
            for (const WaitSign& sign : std::as_const(wait->evidence)) {
                if (sign.request())
                    requests.append(sign.id);
                else if (sign.lasting())
                    stretch = sign.id;
                else if (!sign.thread().isEmpty() && stretch.isEmpty())
                    stretch = sign.thread();
            }
            if (requests.isEmpty() && !stretch.isEmpty())
                requests.append(stretch);
            turn.announcedRequests.append(requests);
        }
        const QList<WaitSign> vouched = m_waits.vouched(member);
        if (!vouched.isEmpty()) {
            for (const WaitSign& sign : vouched)
                turn.announcedRequests.append(sign.id);
            if (!turn.announcedAt)
                turn.announcedAt = now;
        }
        // At rest from a dialog: the next copy would otherwise take the rest
        // for a finished turn's.
        if (known.restsUnfinished)
            turn.unfinishedRestSince = *known.restsUnfinished;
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

void AgentEventCenter::adopt(const Agent& agent, const QDateTime& now)
{
    if (!m_handover)
        return;
    const auto found = std::find_if(m_handover->turns.begin(), m_handover->turns.end(),
        [&agent](const TurnHandover::Turn& each) { return each.agent == agent.member; });
    if (found == m_handover->turns.end())
        return;
    // A Claude Code row without its session's time yet: decided at a pass.
    if (agent.statusFromClaudeSession && !agent.sessionStatusAt)
        return;
    const TurnHandover::Turn handed = *found;
    m_handover->turns.erase(found);
    // No session file to say that nothing happened since: the agent's
    // server may (takeUpTurn()).
    const Member key = agent.member;
    Turn& turn = m_turns[key];
    if (!agent.statusFromClaudeSession) {
        turn.unvouched = Unvouched {handed, m_handover->handedAt};
        // A stretch of waiting named by the server's moment is that wait
        // wherever it is seen again, whoever owns its thread.
        QList<WaitSign> stretches;
        for (const QString& request : handed.announcedRequests) {
            if (const WaitSign sign {WaitSign::Source::server, request}; sign.lasting())
                stretches.append(sign);
        }
        m_waits.vouch(key, stretches);
        return;
    }
    // The same rest, from a dialog, as the copy before saw it begin.
    const bool atRest = agent.status == AgentStatus::ready || agent.status == AgentStatus::idle;
    if (handed.unfinishedRestSince && atRest && agent.statusSince == handed.unfinishedRestSince)
        turn.restsUnfinished = agent.statusSince;
    // Only a session file says that nothing happened since: its status, and
    // when it took it, are the agent's own record.
    const bool underWay = agent.status == AgentStatus::working || agent.status == AgentStatus::waiting;
    if (!agent.statusFromClaudeSession || !underWay || !agent.sessionStatusAt
        || *agent.sessionStatusAt > m_handover->handedAt)
        return;
    takeUp(turn, handed);
    // The notice went out while the session already waited as it still does.
    if (handed.announcedAt && agent.status == AgentStatus::waiting && *agent.sessionStatusAt <= *handed.announcedAt) {
        m_waits.toldBefore(key, WaitSign::sessionWait(*agent.sessionStatusAt), now);
        syncAwaiting();
    }
}

void AgentEventCenter::takeUp(Turn& turn, const TurnHandover::Turn& handed)
{
    if (handed.taskStart && !turn.taskStart) {
        turn.taskStart = handed.taskStart;
        turn.ended = false;
    }
    if (handed.workStart && !turn.workStart)
        turn.workStart = handed.workStart;
}

void AgentEventCenter::takeUpTurn(
    const Agent& agent, const QDateTime& turnStart, bool waiting, const QString& thread)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    adopt(agent, now);
    const Member key = agent.member;
    Turn& turn = m_turns[key];
    // Whether the copy before announced a wait of this same turn, which
    // still waits: it began before the handover and the notice.
    const auto sameTurnWaits = [&](const Unvouched& handed) {
        return waiting && turnStart <= handed.handedAt && handed.turn.announcedAt
            && turnStart <= *handed.turn.announcedAt;
    };
    if (const std::optional<Unvouched> handed = std::exchange(turn.unvouched, std::nullopt)) {
        // A turn begun after the handover: the one handed over ended meanwhile.
        if (turnStart <= handed->handedAt)
            takeUp(turn, handed->turn);
        // A record that names no request knows the wait by the turn alone.
        if (handed->turn.announcedRequests.isEmpty()) {
            if (sameTurnWaits(*handed)) {
                m_waits.toldBefore(key, WaitSign::unnamed(WaitSign::Source::server), now);
                syncAwaiting();
            }
            return;
        }
        turn.handedRequests = handed;
    }
    // The waits were known by the server's requests they were for (or their
    // thread, told before its request came): each is told already when the
    // server asks it again, and another request is a wait of its own, told.
    // The word on one thread vouches for that thread's only: another's turn
    // may have ended meanwhile.
    if (!turn.handedRequests || !sameTurnWaits(*turn.handedRequests))
        return;
    QStringList& requests = turn.handedRequests->turn.announcedRequests;
    QList<WaitSign> told;
    requests.removeIf([&](const QString& request) {
        const WaitSign sign {WaitSign::Source::server, request};
        if (!thread.isEmpty() && sign.thread() != thread)
            return false;
        told.append(sign);
        return true;
    });
    m_waits.vouch(key, told);
}

void AgentEventCenter::noteWaitRequest(const Agent& agent, const WaitSign& request, const QDateTime& now)
{
    turnMovedOn(agent, now);
    // The request names the agent's wait: the one open of its thread that
    // names none yet takes it, another request is a wait of its own, told
    // at once, and a request already over opens nothing.
    const WaitRegistry::Wait* wait = m_waits.see(agent.member, request, now);
    syncAwaiting();
    if (wait)
        announce(agent, wait->serial, now);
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

} // namespace pomarel
