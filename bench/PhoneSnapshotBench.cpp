// The phone's snapshot of a busy computer: 100 agents (10 of them waiting,
// their waits read through a probe that answers from memory, 30 holding
// asks, some of them long plans) and 40 dev servers, built, fitted into one
// frame and encoded, beside one plain encoding of the snapshot that goes out,
// in the same run. 100 agents do not fit in one frame even without ports and
// asks, so every cut runs. The goal is the whole in at most ten times that
// one encoding.
#include "RecordingReporter.h"
#include "Services/Phone/SnapshotBuilder.h"
#include "Support/RelayFixtures.h"

#include <benchmark/benchmark.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// Builds a fixed set of agents, ports, waits and asks once, then turns it into a phone snapshot on
// request, probing the waiting agents anew each time. One benchmark makes that snapshot before its
// loop and times only the encoding; the other times probing, building, fitting and encoding
// together. The handle maps belong to the caller and are changed by the build, while the set
// itself stays constant. The main function names both cases to runAgainstAnchor, which gets 10 as
// the limit.
struct Computer {
    QList<AgentRow> agents;
    QList<PortRow> ports;
    WaitSnapshot waits;
    // Keyed by row.member(), the same key that heldAsk is asked with in snapshot().
    QHash<ProcessKey, Relay::PendingAsk> asks;
    WaitProbe probe;

    Computer()
    {
        for (qint32 i = 0; i < 100; ++i) {
            AgentRow row;
            row.pid = 1000 + i;
            row.startSec = 1765800000;
            row.kind = i % 3 == 0 ? AgentKind::codex : AgentKind::claude;
            row.status = i < 10 ? AgentStatus::waiting : AgentStatus::working;
            row.edit().cwd = QStringLiteral("/home/dev/code/project-%1").arg(i);
            row.edit().project = QStringLiteral("project-%1").arg(i);
            row.edit().gitBranch = QStringLiteral("feature/long-branch-name-%1").arg(i);
            row.taskTitle = QStringLiteral("Refactor the payment module and add tests %1").arg(i);
            // The index is padded to four digits to complete the last group of the id: agent 7
            // ends in a5b4c3d20007.
            row.edit().claudeSessionId = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2%1").arg(i, 4, 10, QChar(u'0'));
            row.edit().terminal = TerminalLocator(TerminalLocator::Orca {QStringLiteral("term_%1").arg(i)});
            agents.append(row);
            // The waits start one second apart, so no two of the ten have the same time.
            if (i < 10)
                waits.queue.append({row.member(), row.label(), QDateTime::fromSecsSinceEpoch(1765800000 + i)});
            // Picks the indexes ending in 0, 1 or 2. The odd ones get a permission ask and the
            // even ones a plan, which makes 10 permission asks and 20 plans. Agents 0, 1 and 2 are
            // both waiting and holding an ask.
            if (i % 10 < 3)
                asks.insert(row.member(), i % 2 ? permissionAsk() : planAsk(4000, QStringLiteral("ask%1").arg(i)));
        }
        // Pids 5000 to 5039 stay clear of the agents' 1000 to 1099, while the project names are
        // those of the first 40 agents.
        for (qint32 i = 0; i < 40; ++i) {
            PortRow row;
            row.pid = 5000 + i;
            row.name = QStringLiteral("node");
            row.ports = {3000 + i};
            row.group = ProcessGroup::dev;
            row.isKillable = true;
            row.startSec = 1765800000;
            row.project = QStringLiteral("project-%1").arg(i);
            row.framework = QStringLiteral("Vite");
            row.memoryBytes = 120000000;
            row.cpuPercent = 1.5;
            ports.append(row);
        }
        // Reports a session waiting on a permission prompt for whichever pid is asked about, so no
        // session file or process is needed.
        probe.session = [](qint32 pid) {
            ClaudeSession session;
            session.pid = pid;
            session.sessionId = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d20000");
            session.status = ClaudeSession::Status::waiting;
            session.waitingFor = QStringLiteral("permission prompt");
            return std::optional(session);
        };
        // No agent has an Orca state, so fresh.orca brings nothing to the assessment of a wait.
        probe.orca = [](const QString&) { return std::optional<OrcaAgentState>(); };
    }

    // The snapshot that goes out, and what it took.
    Relay::Snapshot snapshot(HandleMap<ProcessKey>& ids, HandleMap<ProcessKey>& portIds) const
    {
        SnapshotBuilder::Inputs in;
        in.agents = agents;
        in.ports = ports;
        in.waits = waits;
        // Only the ten waiting rows are probed. This happens on each call, so its cost is part of
        // BuildFitEncode.
        for (const AgentRow& row : agents) {
            if (row.status == AgentStatus::waiting) {
                const FreshState fresh = probe.fresh(row, true);
                in.freshWaits.insert(row.member(), AgentWaits::assess(fresh.sessionRead(row), fresh.orca));
            }
        }
        in.switches = {true, true, true, true, true, true};
        in.ts = 1765800100.25;
        // Captures this and looks the ask up in the member map, so the function must not be used
        // after the Computer is gone. A member without an ask gives nullopt.
        in.heldAsk = [this](const ProcessKey& member) -> std::optional<Relay::PendingAsk> {
            const auto found = asks.constFind(member);
            return found == asks.constEnd() ? std::nullopt : std::optional(*found);
        };
        return SnapshotBuilder::fitting(SnapshotBuilder::build(in, ids, portIds)).snapshot;
    }
};

void EncodeFinal(benchmark::State& state)
{
    const Computer computer;
    HandleMap<ProcessKey> ids;
    HandleMap<ProcessKey> portIds;
    // Built before the loop, so the anchor encodes the snapshot already cut to fit rather than the
    // full set.
    const RelayMessage message(computer.snapshot(ids, portIds));
    for (auto _ : state)
        benchmark::DoNotOptimize(message.encoded());
    // Encodes once more, after the timing, just to learn the size.
    state.SetBytesProcessed(state.iterations() * message.encoded()->size());
}
BENCHMARK(EncodeFinal)->Unit(benchmark::kMicrosecond);

void BuildFitEncode(benchmark::State& state)
{
    const Computer computer;
    // Both maps live across the passes, so from the second pass on the build meets them as the
    // pass before left them.
    HandleMap<ProcessKey> ids;
    HandleMap<ProcessKey> portIds;
    for (auto _ : state) {
        const std::optional<QByteArray> bytes = RelayMessage(computer.snapshot(ids, portIds)).encoded();
        if (!bytes || bytes->size() > RelayMessage::socketBudget) {
            state.SkipWithError("the snapshot does not fit one frame");
            // A range-based benchmark loop does not end by itself after SkipWithError, so it is
            // left here.
            break;
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BuildFitEncode)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The two names must be those registered above, the measured case first and the anchor second.
    return pomarel::bench::runAgainstAnchor(argc, argv, "BuildFitEncode", "EncodeFinal",
        "build, fit and encode / one encode of the snapshot sent", 10);
}
