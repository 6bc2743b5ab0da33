/*
 * Turns the monitor's agent and port rows into the message the phone shows, and shrinks that
 * message until it fits one frame. build() assembles it with the help of ports() and approval(),
 * and takes ids from two handle maps that belong to the caller and outlive the call. fitting()
 * then works on a finished snapshot; when it has to drop agents it needs the counts from
 * queuedWaits(), taken from the same inputs, to correct the waiting total. Nothing is remembered
 * here between calls.
 */
#include "Services/Phone/SnapshotBuilder.h"

#include "Model/ProcessGroup.h"
#include "Services/Asks/HookAsk.h"

#include <QSet>
#include <algorithm>

namespace pomarel {

namespace {

double secondsSince1970(const QDateTime& date)
{
    // Dividing as a double keeps the fraction: 1,500 ms become 1.5 s.
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

qsizetype encodedSize(const RelayMessage& message)
{
    const std::optional<QByteArray> bytes = message.encoded();
    return bytes ? bytes->size() : 0;
}

} // namespace

SnapshotBuilder::Approval SnapshotBuilder::approval(
    const AgentRow& row, std::optional<AgentWait> freshWait, bool repliesEnabled)
{
    Approval made;
    // Without a fresh wait the default answer stands: nothing to approve and nothing asked.
    if (!freshWait)
        return made;
    const bool inOrca = row.terminal() && row.terminal()->is<TerminalLocator::Orca>();
    // A permission wait that fails this test, say with replies switched off, matches neither
    // branch below and also ends in the default answer.
    if (*freshWait == AgentWait::permission && repliesEnabled && inOrca) {
        made.canApprove = row.kind == AgentKind::claude || row.kind == AgentKind::codex;
        return made;
    }
    // Questions and plans are reported whatever the reply switch or the terminal is, because they
    // only tell the phone what the agent asks.
    if (*freshWait == AgentWait::question)
        made.asks = rawValue(AgentAsk::question);
    else if (*freshWait == AgentWait::plan)
        made.asks = rawValue(AgentAsk::plan);
    return made;
}

QList<RelayMessage::Port> SnapshotBuilder::ports(
    const QList<PortRow>& rows, HandleMap<ProcessKey>& ids, bool stopsEnabled)
{
    // The shared choice of rows works on port records: each carries its
    // row's place in `id` until the real ids are handed out.
    QList<RelayMessage::ListedPort> listed;
    listed.reserve(rows.size());
    for (qsizetype at = 0; at < rows.size(); ++at) {
        const PortRow& row = rows[at];
        RelayMessage::Port port;
        port.ports = row.ports;
        port.name = row.name;
        port.group = phoneName(row.group).value_or(QString());
        port.project = row.project;
        port.framework = row.framework;
        port.memoryBytes = row.memoryBytes;
        port.cpuPercent = row.cpuPercent;
        // The choice below may reorder and drop records, so the index travels along as text: row 3
        // carries "3" and is found again with toLongLong().
        port.id = QString::number(at);
        // Apart from the switch, these are the row conditions StopValidator::validate() checks, so
        // the two have to change together.
        port.canStop = stopsEnabled && row.group == ProcessGroup::dev && row.startSec && row.isKillable;
        listed.append({std::move(port), row.pid});
    }
    QList<RelayMessage::Port> chosen = RelayMessage::chosenPorts(listed);

    QSet<ProcessKey> shown;
    for (const RelayMessage::Port& port : std::as_const(chosen)) {
        const PortRow& row = rows[port.id->toLongLong()];
        // The start second tells a process from a later one with the same pid. A row without it
        // has no usable key and ends up without an id.
        if (row.startSec)
            shown.insert({row.pid, *row.startSec});
    }
    // Pruned to the chosen rows before ids are handed out, so the map does not grow with processes
    // that are no longer shown.
    ids.prune(shown);
    for (RelayMessage::Port& port : chosen) {
        // The row must be looked up before the next line overwrites the index in `id`.
        const PortRow& row = rows[port.id->toLongLong()];
        port.id = row.startSec ? std::optional(ids.id({row.pid, *row.startSec})) : std::nullopt;
    }
    return chosen;
}

RelayMessage::Snapshot SnapshotBuilder::build(
    const Inputs& in, HandleMap<ProcessKey>& ids, HandleMap<ProcessKey>& portIds)
{
    RelayMessage::Snapshot snapshot;
    // Ports and agents use separate maps. In a shared one, pruning to the agents would throw away
    // the port ids just handed out.
    snapshot.ports = ports(in.ports, portIds, in.switches.stops);

    QSet<ProcessKey> listed;
    for (const AgentRow& row : in.agents)
        listed.insert(row.member());
    ids.prune(listed);

    // When each agent began to wait: its first entry in the queue.
    QHash<ProcessKey, QDateTime> waitStarts;
    for (const WaitingAgent& waiting : in.waits.queue) {
        // The first entry wins: an agent queued at 10:00 and again at 10:05 has waited since
        // 10:00.
        if (!waitStarts.contains(waiting.member))
            waitStarts.insert(waiting.member, waiting.since);
    }

    snapshot.agents.reserve(in.agents.size());
    for (const AgentRow& row : in.agents) {
        const ProcessKey member = row.member();
        // Both callbacks may be unset; the agent then gets a default ChatAccess and no held ask.
        const ChatAccess access = in.access ? in.access(row) : ChatAccess {};
        std::optional<RelayMessage::PendingAsk> ask = in.heldAsk ? in.heldAsk(member) : std::nullopt;
        std::optional<AgentWait> fresh;
        // The row's status decides. An entry in `freshWaits` for an agent whose row is not waiting
        // is ignored.
        if (row.status == AgentStatus::waiting) {
            if (auto found = in.freshWaits.constFind(member); found != in.freshWaits.constEnd())
                fresh = *found;
        }

        RelayMessage::Agent agent;
        agent.id = ids.id(member);
        agent.label = row.label();
        agent.kind = row.kind.id();
        agent.project = row.project();
        agent.status = RelayMessage::Agent::shownStatus(phoneName(access.status.value_or(row.status)), ask.has_value());
        // The queue's time comes first; the held ask's own time serves an agent that is not
        // queued. With neither, the field stays unset.
        if (auto since = waitStarts.constFind(member); since != waitStarts.constEnd())
            agent.waitingSince = secondsSince1970(*since);
        else if (ask)
            agent.waitingSince = ask->since;
        if (row.claudeSessionId() && in.usage) {
            if (auto cost = in.usage->claudeBySession.constFind(*row.claudeSessionId());
                cost != in.usage->claudeBySession.constEnd())
                agent.costToday = cost->cost;
        }
        const Approval approved = approval(row, fresh, in.switches.replies);
        agent.canReply = false;
        agent.canApprove = approved.canApprove;
        agent.asks = approved.asks;
        if (row.gitBranch())
            agent.branch = RelayMessage::Agent::shortName(*row.gitBranch());
        if (in.switches.taskTitles && row.taskTitle)
            agent.title = RelayMessage::Agent::shortName(*row.taskTitle);
        agent.canView = access.canView;
        agent.canPrompt = access.canPrompt;
        if (access.block)
            agent.promptBlock = rawValue(*access.block);
        if (access.canView)
            agent.promptMultiline = access.multiline;
        // Moved last, since the status and the waiting time above still read `ask`.
        agent.ask = std::move(ask);
        snapshot.agents.append(std::move(agent));
    }

    // The waiting figure counts queue entries, not agents, so one agent can add more than 1 to it.
    snapshot.totals = RelayMessage::Totals(in.agents.size(), in.waits.queue.size(),
        in.usage ? in.usage->claudeTotal.cost : 0, in.waits.totalToday());
    snapshot.ts = in.ts;
    snapshot.features
        = RelayMessage::Snapshot::featureList(in.switches.chat, in.switches.prompts, in.switches.usage);
    return snapshot;
}

namespace {

// The encoded size of `bare` (a snapshot without agents) with `agents` in it,
// and each agent's share, from encoding each part once.
qsizetype sizeWith(const RelayMessage::Snapshot& bare, const QList<RelayMessage::Agent>& agents, QList<qsizetype>* each)
{
    // A bare snapshot of 100 bytes with agents of 50 and 30 gives 100 + 50 + 1 + 30 = 181; the 1
    // is the separator before each agent after the first.
    qsizetype size = encodedSize(bare);
    for (qsizetype at = 0; at < agents.size(); ++at) {
        const std::optional<QByteArray> bytes = RelayMessage::encodedRecord(agents[at]);
        // An agent that cannot be encoded counts as more than the whole budget, so the total stays
        // too large for as long as that agent is in the list.
        const qsizetype one = bytes ? bytes->size() : RelayMessage::socketBudget + 1;
        if (each)
            each->append(one);
        size += one + (at > 0 ? 1 : 0);
    }
    return size;
}

} // namespace

QList<qint64> SnapshotBuilder::queuedWaits(const Inputs& in)
{
    QHash<ProcessKey, qint64> entries;
    for (const WaitingAgent& waiting : in.waits.queue)
        ++entries[waiting.member];
    QList<qint64> queued;
    queued.reserve(in.agents.size());
    // An agent without queue entries gets 0, which keeps the list in step with the agents by
    // position; fitting() relies on that.
    for (const AgentRow& row : in.agents)
        queued.append(entries.value(row.member()));
    return queued;
}

SnapshotBuilder::Fitted SnapshotBuilder::fitting(const RelayMessage::Snapshot& snapshot, const QList<qint64>& queued)
{
    // The usual cuts end, at worst, without ports and without asks: when
    // even that is too large they cannot help, and are not tried.
    Fitted made {snapshot.withFiniteFigures(), false, 0};
    RelayMessage::Snapshot& cut = made.snapshot;
    QList<RelayMessage::Agent> agents = std::move(cut.agents);
    // Brings the moved-from list to a known empty state, so `cut` is the bare snapshot that
    // sizeWith() expects.
    cut.agents.clear();
    if (cut.ports)
        cut.ports->clear();
    for (RelayMessage::Agent& agent : agents)
        agent.ask.reset();
    if (sizeWith(cut, agents, nullptr) <= RelayMessage::socketBudget) {
        // Starts again from the untouched input, because `cut` has already lost its ports and
        // asks.
        if (std::optional<RelayMessage::Snapshot> fitted = snapshot.fitted(HookAsk::shortened))
            return {std::move(*fitted), false, 0};
    }

    // No snapshot is dropped for being too large: every agent loses its
    // title and branch, then agents go from the end. The phone takes the
    // totals for a summary of the list it shows, so they count what was
    // sent; the figures of the day (cost, time waited) stay whole.
    for (RelayMessage::Agent& agent : agents) {
        made.namesDropped = made.namesDropped || agent.title || agent.branch;
        agent.title.reset();
        agent.branch.reset();
    }
    QList<qsizetype> sizes;
    sizes.reserve(agents.size());
    qsizetype size = sizeWith(cut, agents, &sizes);
    qsizetype kept = agents.size();
    while (kept > 0 && size > RelayMessage::socketBudget) {
        --kept;
        // `kept` is already lowered here. With sizes 50 and 30 in a total of 181, dropping the
        // second takes 30 + 1 and leaves 150; dropping the first takes 50 alone and leaves 100.
        size -= sizes[kept] + (kept > 0 ? 1 : 0);
    }
    made.agentsDropped = agents.size() - kept;
    // The second bound covers a `queued` list that is empty or shorter than the agents.
    for (qsizetype at = kept; at < agents.size() && at < queued.size(); ++at)
        cut.totals.waiting -= queued[at];
    // The total and the counts are separate arguments, so a mismatch between them must not give a
    // negative figure.
    cut.totals.waiting = std::max<qint64>(cut.totals.waiting, 0);
    cut.totals.agents = kept;
    agents.resize(kept);
    cut.agents = std::move(agents);
    return made;
}

} // namespace pomarel
