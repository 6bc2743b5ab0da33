// Hook, URL and plugin events, Codex changes, terminal dialogs and the jump to
// the longest wait.
#include "Services/Hooks/AgentEventURL.h"
#include "Services/Hooks/HookReplying.h"
#include "Services/Asks/PluginAsk.h"
#include "Services/Monitor/PortMonitor.h"
#include "Services/Monitor/PortMonitorSupport.h"
#include "Platform/AtomicFile.h"
#include "Platform/ForeignFile.h"
#include "Platform/XdgPaths.h"

#include <QFile>
#include <QFileInfo>
#include <utility>

namespace pomarel {

namespace {

// The handover names a few agents; anything larger is not one.
constexpr qint64 maxHandoverBytes = 256 * 1024;

void close(const std::shared_ptr<HookReplying>& connection)
{
    if (connection)
        connection->respond(std::nullopt);
}

AgentEventKind eventKind(AgentHookEvent::Effect effect)
{
    switch (effect) {
    case AgentHookEvent::Effect::start:
        return AgentEventKind::start;
    case AgentHookEvent::Effect::stop:
        return AgentEventKind::stop;
    case AgentHookEvent::Effect::waiting:
    case AgentHookEvent::Effect::ask:
    case AgentHookEvent::Effect::progress:
        break;
    }
    return AgentEventKind::input;
}

} // namespace

QString PortMonitor::Unattributed::description() const
{
    switch (which) {
    case Case::otherAgent:
        return QStringLiteral("it runs under a %1 agent").arg(kind ? kind->displayName() : QString());
    case Case::noCaller:
        return QStringLiteral("the process that sent it is gone");
    case Case::noAgent:
        break;
    }
    return QStringLiteral("no listed agent runs it (an app or an editor, or one not listed yet)");
}

PortMonitor::Attribution PortMonitor::attribute(
    const QList<ProcessKey>& chain, const QList<AgentRow>& among, const AgentKind& kind)
{
    if (chain.isEmpty())
        return Unattributed {Unattributed::Case::noCaller, std::nullopt};
    for (const ProcessKey& link : chain) {
        const auto row = std::find_if(among.cbegin(), among.cend(),
            [&link](const AgentRow& each) { return each.pid == link.pid && each.startSec == link.startSec; });
        if (row == among.cend())
            continue;
        // An agent nested inside an agent of another kind is not looked through.
        if (row->kind == kind)
            return *row;
        return Unattributed {Unattributed::Case::otherAgent, row->kind};
    }
    return Unattributed {Unattributed::Case::noAgent, std::nullopt};
}

std::optional<AgentRow> PortMonitor::antigravityAgent(const QList<ProcessKey>& chain, const QList<AgentRow>& among)
{
    const Attribution found = attribute(chain, among, AgentKind::antigravity);
    if (const auto* row = std::get_if<AgentRow>(&found))
        return *row;
    return std::nullopt;
}

const QSet<AgentKind>& PortMonitor::dialogWaitKinds()
{
    static const QSet<AgentKind> kinds {AgentKind::antigravity, AgentKind::qwen, AgentKind::junie, AgentKind::copilot,
        AgentKind::opencode, AgentKind::kilo};
    return kinds;
}

std::optional<AgentRow> PortMonitor::currentAgent(const AgentController::Member& member) const
{
    const auto row = std::find_if(
        m_agents.cbegin(), m_agents.cend(), [&member](const AgentRow& each) { return each.member() == member; });
    if (row == m_agents.cend())
        return std::nullopt;
    return *row;
}

void PortMonitor::refreshSoon()
{
    refreshAgentsAfterCurrent([] {});
}

void PortMonitor::handleAgentHook(const AgentHookEvent& event, const std::shared_ptr<HookReplying>& connection)
{
    // The chain is read only up to the nearest of the agents listed now:
    // attribution stops there anyway.
    m_senderChains.lookUp(event.caller, m_agents, [this, event, connection](const ProcessTable::Chain& sender) {
        const QList<ProcessKey>& chain = sender.links;
        const AgentKind kind = PluginAsk::agentKind(event.source);
        const Attribution attribution = attribute(chain, m_agents, kind);
        const std::optional<AgentHookEvent::Effect> effect = event.effect();
        const bool isAsk = effect == AgentHookEvent::Effect::ask;
        if (!isAsk) {
            if (const auto* row = std::get_if<AgentRow>(&attribution)) {
                if (effect)
                    apply(*effect, *row);
                close(connection);
                return;
            }
            // The sender need not wait for the refresh below.
            close(connection);
        }
        const auto* why = std::get_if<Unattributed>(&attribution);
        if (why && why->which == Unattributed::Case::noAgent) {
            // The rows may have changed meanwhile, refreshed for this sender or not.
            refreshForUnownedSender(chain, [this, event, connection, chain, kind](bool) {
                settleAgentHook(event, connection, attribute(chain, m_agents, kind));
            });
            return;
        }
        settleAgentHook(event, connection, attribution);
    });
}

void PortMonitor::settleAgentHook(
    const AgentHookEvent& event, const std::shared_ptr<HookReplying>& connection, const Attribution& attribution)
{
    std::optional<AgentRow> agent;
    if (const auto* row = std::get_if<AgentRow>(&attribution)) {
        agent = *row;
    } else {
        qCDebug(hooksLog, "A %s %s counts for no agent: %s",
            qPrintable(PluginAsk::agentKind(event.source).displayName()), qPrintable(event.event),
            qPrintable(std::get<Unattributed>(attribution).description()));
    }
    const std::optional<AgentHookEvent::Effect> effect = event.effect();
    if (!effect)
        return;
    if (*effect == AgentHookEvent::Effect::ask) {
        if (onAgentAsk)
            onAgentAsk(event, agent, connection);
        else
            close(connection);
        if (agent)
            apply(AgentHookEvent::Effect::waiting, *agent);
        return;
    }
    if (agent)
        apply(*effect, *agent);
}

void PortMonitor::apply(AgentHookEvent::Effect effect, const AgentRow& given)
{
    const std::optional<AgentRow> row = currentAgent(given.member());
    if (!row)
        return;
    const AgentController::Member member = row->member();
    const bool wasAwaiting = m_events->awaitingInput().contains(member);
    const QDateTime now = m_environment.now();
    if (effect == AgentHookEvent::Effect::progress) {
        m_events->handleProgress(eventAgent(*row), now);
        if (!wasAwaiting)
            return;
    } else {
        if (effect == AgentHookEvent::Effect::start)
            markStarted(member);
        m_events->handleHook(eventKind(effect), eventAgent(*row), now);
    }
    updateWaits(now);
    if (wasAwaiting && !m_events->awaitingInput().contains(member))
        refreshSoon();
}

void PortMonitor::handleAntigravityHook(
    const AntigravityHookEvent& event, const std::shared_ptr<HookReplying>& connection)
{
    m_senderChains.lookUp(event.caller, m_agents, [this, event, connection](const ProcessTable::Chain& sender) {
        const QList<ProcessKey>& chain = sender.links;
        if (const std::optional<AgentRow> row = antigravityAgent(chain, m_agents)) {
            apply(event, *row);
            close(connection);
            return;
        }
        close(connection);
        if (chain.isEmpty())
            return;
        refreshForUnownedSender(chain, [this, event, chain](bool) {
            if (const std::optional<AgentRow> row = antigravityAgent(chain, m_agents))
                apply(event, *row);
        });
    });
}

void PortMonitor::apply(const AntigravityHookEvent& event, const AgentRow& given)
{
    const QDateTime now = m_environment.now();
    const auto [effect, toolCall] = event.effect(now);
    // The row is read again, as for every other event: a row that left the
    // list meanwhile is not acted on.
    const std::optional<AgentRow> row = currentAgent(given.member());
    if (!row)
        return;
    const AgentController::Member member = row->member();
    const bool wasAwaiting = m_events->awaitingInput().contains(member);
    if (toolCall)
        m_toolCalls.insert(member, *toolCall);
    else
        m_toolCalls.remove(member);
    if (row->toolCall != toolCall) {
        QList<AgentRow> rows = m_agents;
        for (AgentRow& each : rows) {
            if (each.member() == member)
                each.toolCall = toolCall;
        }
        setAgents(rows);
    }
    switch (effect) {
    case AntigravityHookEvent::Effect::progress:
        m_events->handleProgress(eventAgent(*row), now);
        if (!wasAwaiting)
            return;
        updateWaits(now);
        break;
    case AntigravityHookEvent::Effect::start:
    case AntigravityHookEvent::Effect::stop:
    case AntigravityHookEvent::Effect::waiting: {
        const AgentEventKind kind = effect == AntigravityHookEvent::Effect::start
            ? AgentEventKind::start
            : (effect == AntigravityHookEvent::Effect::stop ? AgentEventKind::stop : AgentEventKind::input);
        m_events->handleHook(kind, eventAgent(*row), now);
        updateWaits(now);
        if (!wasAwaiting)
            return;
        break;
    }
    }
    if (!m_events->awaitingInput().contains(member))
        refreshSoon();
}

void PortMonitor::handleCodex(CodexDaemon::Change change, const AgentRow& agent, const std::optional<WaitSign>& wait)
{
    const std::optional<AgentRow> row = currentAgent(agent.member());
    if (!row)
        return;
    const AgentController::Member member = row->member();
    const bool wasAwaiting = m_events->awaitingInput().contains(member);
    const QDateTime now = m_environment.now();
    // The row follows what the server says: working while the thread is
    // active (a wait stands on top of that), done when it goes idle.
    const auto follow = [&](AgentStatus status) {
        const auto known = m_codexStatus.constFind(member);
        if (known == m_codexStatus.cend() || known->status != status)
            m_codexStatus.insert(member, ServerStatus {status, now});
    };
    switch (change) {
    case CodexDaemon::Change::start:
        follow(AgentStatus::working);
        m_events->handleHook(AgentEventKind::start, eventAgent(*row), now);
        break;
    case CodexDaemon::Change::stop:
    case CodexDaemon::Change::interrupted:
        // Straight from its approval to rest, or a turn the server says was
        // broken off: the user declined and ended the turn there, which is
        // no finished task.
        if (wasAwaiting || change == CodexDaemon::Change::interrupted) {
            follow(AgentStatus::idle);
            m_events->handleInterrupted(eventAgent(*row), now);
        } else {
            follow(AgentStatus::ready);
            m_events->handleHook(AgentEventKind::stop, eventAgent(*row), now);
        }
        break;
    case CodexDaemon::Change::waiting:
        follow(AgentStatus::working);
        m_events->handleHook(AgentEventKind::input, eventAgent(*row), now, wait);
        break;
    case CodexDaemon::Change::progress:
        follow(AgentStatus::working);
        endCodexWait(*row, wait, now);
        break;
    // A wait that may be this agent's or another's of its folder: shown and
    // told, while what the row says of its own work stays as it was.
    case CodexDaemon::Change::sharedWaiting:
        m_events->handleHook(AgentEventKind::input, eventAgent(*row), now, wait);
        break;
    case CodexDaemon::Change::sharedWaitOver:
        endCodexWait(*row, wait, now);
        break;
    }
    publishCodex(member, wasAwaiting, now);
}

void PortMonitor::endCodexWait(const AgentRow& row, const std::optional<WaitSign>& wait, const QDateTime& now)
{
    // The wait named ends, and the agent's others go on; with none named,
    // every wait of the agent's ends.
    if (wait)
        m_events->endWait(eventAgent(row), *wait, now);
    else
        m_events->handleProgress(eventAgent(row), now);
}

void PortMonitor::publishCodex(const AgentController::Member& member, bool wasAwaiting, const QDateTime& now)
{
    QList<AgentRow> rows = m_agents;
    applyCodexStatus(rows);
    for (const AgentRow& each : std::as_const(rows)) {
        if (each.member() == member)
            m_resolvedStatus.insert(member, each.status);
    }
    publishAgents(withWaits(std::move(rows), now));
    if (wasAwaiting && !m_events->awaitingInput().contains(member))
        refreshSoon();
}

void PortMonitor::handleCodexUnderWay(const CodexDaemon::UnderWay& turn, const AgentRow& agent)
{
    if (const std::optional<AgentRow> row = currentAgent(agent.member()))
        m_events->takeUpTurn(eventAgent(*row), turn.turnStart, turn.waiting, turn.thread);
}

void PortMonitor::handleCodexWaitRequest(const WaitSign& request, const AgentRow& agent)
{
    changeCodexWait(agent, [&](const AgentRow& row, const QDateTime& now) {
        m_events->noteWaitRequest(eventAgent(row), request, now);
    });
}

void PortMonitor::handleCodexWaitOver(const WaitSign& request, const AgentRow& agent)
{
    changeCodexWait(agent, [&](const AgentRow& row, const QDateTime& now) { endCodexWait(row, request, now); });
}

void PortMonitor::changeCodexWait(
    const AgentRow& agent, const std::function<void(const AgentRow& row, const QDateTime& now)>& change)
{
    const std::optional<AgentRow> row = currentAgent(agent.member());
    if (!row)
        return;
    const bool wasAwaiting = m_events->awaitingInput().contains(row->member());
    const QDateTime now = m_environment.now();
    change(*row, now);
    publishCodex(row->member(), wasAwaiting, now);
}

void PortMonitor::screenDialog(const AgentController::Member& agent, bool shown)
{
    const std::optional<AgentRow> row = currentAgent(agent);
    if (!row || !dialogWaitKinds().contains(row->kind))
        return;
    const bool wasAwaiting = m_events->awaitingInput().contains(agent);
    const QDateTime now = m_environment.now();
    if (shown)
        m_events->handleHook(AgentEventKind::input, eventAgent(*row), now);
    else if (!row->toolCall || row->toolCall->tool != u"ask_question") // Antigravity's question keeps it waiting
        m_events->handleProgress(eventAgent(*row), now);
    updateWaits(now);
    if (wasAwaiting && !m_events->awaitingInput().contains(agent))
        refreshSoon();
}

QFuture<bool> PortMonitor::jumpToLongestWaiting()
{
    for (const WaitingAgent& waiting : m_waits.queue) {
        const std::optional<AgentRow> row = currentAgent(waiting.member);
        if (!row || !row->terminal())
            continue;
        return whenFinished(jumpToTerminal(*row), this, [] { return true; });
    }
    return QtFuture::makeReadyFuture(false);
}

// ---- URL events and the caller lookup -------------------------------------------------

namespace {

// An event from a process no agent owns refreshes the agents at most this often.
constexpr std::chrono::nanoseconds unownedLookupInterval = std::chrono::seconds(2);

} // namespace

QList<ProcessKey> PortMonitor::ancestry(qint32 pid)
{
    return ProcessTable::chainOf(pid).links;
}

std::optional<AgentRow> PortMonitor::agentContaining(const QList<ProcessKey>& chain) const
{
    for (const ProcessKey& link : chain) {
        const auto row = std::find_if(
            m_agents.cbegin(), m_agents.cend(), [&link](const AgentRow& each) { return each.pid == link.pid; });
        // Another start second is a process that reused the pid: go on up.
        if (row != m_agents.cend() && row->startSec == link.startSec)
            return *row;
    }
    return std::nullopt;
}

void PortMonitor::refreshForUnownedSender(const QList<ProcessKey>& chain, std::function<void(bool refreshed)> then)
{
    for (const ProcessKey& link : chain)
        m_readAfresh.insert(link.pid);
    // Senders that come while such a refresh runs (two agents that fire at
    // the same moment, both new) are answered by it too.
    if (m_unownedWaiting) {
        m_unownedWaiting->append(std::move(then));
        return;
    }
    const std::chrono::nanoseconds now = m_environment.monotonicNow();
    if (now - m_lastEventLookup < unownedLookupInterval) {
        then(false);
        return;
    }
    m_lastEventLookup = now;
    m_unownedWaiting.emplace();
    refreshAgentsAfterCurrent([this, then = std::move(then)] {
        const QList<std::function<void(bool)>> joined = *std::exchange(m_unownedWaiting, std::nullopt);
        then(true);
        for (const std::function<void(bool)>& each : joined)
            each(true);
    });
}

void PortMonitor::handleAgentEvent(const QUrl& url)
{
    const std::optional<AgentEventURL::Event> event = AgentEventURL::parse(url.toString(QUrl::FullyEncoded));
    if (!event)
        return;
    qCDebug(lcMonitor).noquote() << "agent event received:" << url.toString(QUrl::FullyEncoded);
    // A dialog that comes while the sender is looked up belongs to the turn
    // this event began, not to one it ended.
    const auto arrived = std::chrono::steady_clock::now();
    QSet<qint32> claudePids;
    for (const AgentRow& row : std::as_const(m_agents)) {
        if (row.kind == AgentKind::claude)
            claudePids.insert(row.pid);
    }
    // The whole chain, as a shared server anywhere on it drops the event;
    // each link keeps its start second, so it still tells a reused pid apart
    // afterwards. A Claude Code agent's session file is read with it: it says
    // whether the agent is at rest at its prompt as the event arrives.
    m_senderChains.lookUp(event->pid, claudePids, m_claudeReader.directory,
        [this, kind = event->kind, arrived](
            const ProcessTable::Chain& sender, const std::optional<ClaudeSession>& session) {
            // A shared Codex app-server runs the hooks of several agents; the
            // Codex client reports those agents instead.
            if (sender.viaSharedServer)
                return;
            // `sessionAtRest`: what the agent's session file says, when it has
            // one. `readNow`: the file was read with the event (`statusAt`,
            // when it took that status, and `sessionWaits`, whether that is a
            // dialog), rather than at the last pass.
            auto deliver = [this, kind, arrived](const std::optional<AgentRow>& agent,
                               std::optional<bool> sessionAtRest, bool readNow = false,
                               std::optional<QDateTime> statusAt = std::nullopt, bool sessionWaits = false) {
                const QDateTime now = m_environment.now();
                if (kind == AgentEventKind::input && agent && atItsPrompt(*agent, sessionAtRest)) {
                    // The notice an agent gives after sitting at its prompt
                    // (hooks installed by earlier versions send it too): it
                    // is at rest, not waiting for an answer.
                    m_events->noteHook(kind, eventAgent(*agent), now);
                    return;
                }
                if (kind == AgentEventKind::start && agent)
                    markStarted(agent->member());
                std::optional<AgentEventCenter::Agent> eventRow
                    = agent ? std::optional(eventAgent(*agent)) : std::nullopt;
                std::optional<WaitSign> sign;
                if (eventRow && readNow) {
                    eventRow->sessionStatusAt = statusAt;
                    sign = WaitSign::unnamed(WaitSign::Source::hook);
                    sign->sessionStatusAt = statusAt;
                    sign->sessionWaits = sessionWaits;
                    sign->sessionReadNow = true;
                }
                const bool wasAwaiting = agent && m_events->awaitingInput().contains(agent->member());
                m_events->handleHook(kind, eventRow, now, sign);
                updateWaits(now);
                if (agent && (kind == AgentEventKind::start || kind == AgentEventKind::stop))
                    Q_EMIT agentTurn(agent->member(), arrived);
                // The wait ended here as on the socket's road: the rows are
                // read again now, not at the next pass.
                if (wasAwaiting && !m_events->awaitingInput().contains(agent->member()))
                    refreshSoon();
            };
            if (const std::optional<AgentRow> agent = agentContaining(sender.links)) {
                std::optional<bool> sessionAtRest;
                std::optional<QDateTime> statusAt;
                bool sessionWaits = false;
                if (session && session->pid == agent->pid && agent->kind == AgentKind::claude) {
                    sessionAtRest = session->status == ClaudeSession::Status::idle;
                    statusAt = session->statusUpdatedAt;
                    sessionWaits = session->status == ClaudeSession::Status::waiting;
                }
                deliver(agent, sessionAtRest, agent->kind == AgentKind::claude, statusAt, sessionWaits);
                return;
            }
            refreshForUnownedSender(sender.links, [this, chain = sender.links, deliver](bool) {
                // The rows may have changed meanwhile, refreshed for this
                // sender or not.
                const std::optional<AgentRow> agent = agentContaining(chain);
                // The pass that found it has just read its session file.
                std::optional<bool> sessionAtRest;
                if (agent && agent->kind == AgentKind::claude && agent->statusSource == AgentStatusSource::claude)
                    sessionAtRest
                        = resolvedStatus(*agent) == AgentStatus::ready || resolvedStatus(*agent) == AgentStatus::idle;
                deliver(agent, sessionAtRest);
            });
        });
}

void PortMonitor::handlePermissionRequest(const HookRequest& request, std::function<void()> read)
{
    // Other agents send look-alike requests to the same hook: theirs come by
    // their own roads.
    if (!request.fromClaudeCode || !request.caller) {
        if (read)
            read();
        return;
    }
    const quint64 serial = ++m_permissionRequests;
    QSet<qint32> claudePids;
    for (const AgentRow& row : std::as_const(m_agents)) {
        if (row.kind == AgentKind::claude)
            claudePids.insert(row.pid);
    }
    m_senderChains.lookUp(*request.caller, claudePids, m_claudeReader.directory,
        [this, sessionId = request.sessionId, serial, read = std::move(read)](
            const ProcessTable::Chain& sender, const std::optional<ClaudeSession>& session) {
            // The chain is read: the hook may now be answered and end.
            if (read)
                read();
            const auto deliver = [this, sessionId, serial, session](const std::optional<AgentRow>& agent) {
                if (!agent || agent->kind != AgentKind::claude)
                    return;
                WaitSign sign = WaitSign::hookRequest(sessionId, serial);
                AgentEventCenter::Agent row = eventAgent(*agent);
                if (session && session->pid == agent->pid) {
                    // What the file says as the request came: a dialog of
                    // another moment than a wait shown now is another one.
                    sign.sessionStatusAt = session->statusUpdatedAt;
                    sign.sessionWaits = session->status == ClaudeSession::Status::waiting;
                    row.sessionStatusAt = session->statusUpdatedAt;
                }
                const QDateTime now = m_environment.now();
                m_events->handleHook(AgentEventKind::input, row, now, sign);
                updateWaits(now);
            };
            if (const std::optional<AgentRow> agent = agentContaining(sender.links)) {
                deliver(agent);
                return;
            }
            refreshForUnownedSender(
                sender.links, [this, chain = sender.links, deliver](bool) { deliver(agentContaining(chain)); });
        });
}

void PortMonitor::sessionFilesChanged(const QList<qint32>& pids)
{
    bool moved = pids.isEmpty();
    for (const qint32 pid : pids) {
        const auto row = std::find_if(
            m_agents.cbegin(), m_agents.cend(), [pid](const AgentRow& each) { return each.pid == pid; });
        if (row == m_agents.cend()) {
            m_readAfresh.insert(pid);
            moved = true;
            continue;
        }
        // A listed agent's file written again with the status the last pass
        // read (a few hundred bytes, read as the program's one safe reader
        // does): nothing to look at again.
        const std::optional<ClaudeSession> session = ClaudeSessionReader::read(m_claudeReader.directory, pid);
        const auto known = m_sessionStatusAt.constFind(row->member());
        if (!session || !session->statusUpdatedAt || known == m_sessionStatusAt.cend()
            || *known != *session->statusUpdatedAt)
            moved = true;
    }
    if (!moved)
        return;
    ++m_sessionChanges;
    if (m_sessionRefreshRunning || m_environment.inert)
        return;
    m_sessionRefreshRunning = true;
    const quint64 seen = m_sessionChanges;
    refreshAgentsAfterCurrent([this, seen] {
        m_sessionRefreshRunning = false;
        // Files written while it ran: read once more.
        if (m_sessionChanges != seen)
            sessionFilesChanged({});
    });
}

bool PortMonitor::atItsPrompt(const AgentRow& agent, std::optional<bool> sessionAtRest) const
{
    if (sessionAtRest)
        return *sessionAtRest;
    // Claude Code and Droid also notify when their prompt has sat unused for
    // a while. Without a session file to ask, the turn's own events tell: a
    // dialog only comes up inside a turn, so a notice after the turn's stop
    // and before the next start is one about the agent at rest.
    return (agent.kind == AgentKind::claude || agent.kind == AgentKind::droid) && m_events->turnEnded(agent.member());
}

void PortMonitor::markStarted(const AgentController::Member& member)
{
    // The agent took a prompt: it works from now on, not only from the next
    // pass that reads its files.
    const auto status = m_resolvedStatus.find(member);
    if (status != m_resolvedStatus.end() && *status != AgentStatus::paused)
        *status = AgentStatus::working;
}

// ---- Turns across a restart ----------------------------------------------------

QString PortMonitor::turnHandoverPath()
{
    return XdgPaths::appSupport() + QStringLiteral("/turns-under-way.json");
}

void PortMonitor::handOverTurns(const QDateTime& now, const std::map<QString, ProcessKey>& codexOwners)
{
    TurnHandover handover = m_events->handOver(now);
    for (TurnHandover::Turn& turn : handover.turns)
        for (const auto& [thread, owner] : codexOwners)
            if (owner == turn.agent)
                turn.codexSessions.append(thread);
    if (handover.turns.isEmpty())
        return;
    handover.clock = m_environment.startClock();
    const std::optional<QByteArray> bytes = handover.encoded();
    QString error;
    if (!bytes)
        error = QStringLiteral("a time in it cannot be written");
    else if (XdgPaths::ensurePrivateDir(XdgPaths::appSupport(), &error))
        AtomicFile::write(turnHandoverPath(), *bytes, &error, 0600);
    if (!error.isEmpty())
        qCWarning(lcMonitor) << "the turns under way could not be handed over to the next start:" << error;
}

void PortMonitor::takeOverTurns()
{
    whenFinished(runInBackground(
                     [path = turnHandoverPath()]() -> std::optional<TurnHandover> {
                         const std::optional<QByteArray> bytes
                             = ForeignFile::readRegularFile(path, maxHandoverBytes, ForeignFile::Links::refuse);
                         // Taken once: a later start finds nothing of this one.
                         if (QFile::exists(path) || QFileInfo(path).isSymLink())
                             QFile::remove(path);
                         if (!bytes)
                             return std::nullopt;
                         std::optional<TurnHandover> handover = TurnHandover::decode(*bytes);
                         if (!handover)
                             qCWarning(lcMonitor) << "the turns handed over at the last quit are unreadable; passed over";
                         return handover;
                     },
                     historyPool()),
        this, [this](const std::optional<TurnHandover>& handover) {
            // None is an answer too: the waits first seen are told now.
            const TurnHandover taken = handover ? handover->rebased(m_environment.startClock()) : TurnHandover {};
            std::map<QString, ProcessKey> owners;
            for (const TurnHandover::Turn& turn : taken.turns)
                for (const QString& thread : turn.codexSessions)
                    owners.emplace(thread, turn.agent);
            // Known before the turns are: a wait the Codex client hears of
            // meanwhile goes to its agent at once.
            m_codexOwnersHandedOver = owners;
            if (!owners.empty())
                Q_EMIT codexOwnersRead(owners);
            m_events->takeOver(taken);
        });
}

} // namespace pomarel
