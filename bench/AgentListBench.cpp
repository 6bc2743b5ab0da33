// Costs of one agent update on the main thread with 10, 100 and 1,000 agents
// (and twice as many listening processes): building and resolving the rows,
// debouncing, finished work, activity, the wait update, attributing ports to
// agents and planning the Agents list. The whole step should grow linearly:
// the ratios printed at the end (cost at ten times the agents over the cost
// before) should stay at 11 or below. Unless told otherwise, each benchmark
// runs in 7 repetitions taken in random order among the others, and the
// ratios take the least time of each: a busy spell then lands on a few
// repetitions of every size rather than on all those of one.
//
// The evidence of each pass is built twice over and the passes take the two
// in turns: as in the program, where every refresh reads its strings anew,
// a row cannot tell an unchanged agent by the identity of its strings.
//
// `MainThreadStepBefore` runs the same step with its pieces as they were
// when the step's cost was first held against its goal (bench/AgentStepBefore.h):
// the agent row itself, built field by field at every pass, its builder, the
// debouncer, the trackers, the port owners' walk, the list's plan and the
// process key's hash. It is the peer of `MainThreadStep` in the same run,
// whose ratio to it is printed at the end.

#include "AgentStepBefore.h"
#include "Model/AgentListPlan.h"
#include "Platform/HeapTuning.h"
#include "RecordingReporter.h"
#include "Services/Agents/AgentRowBuilder.h"
#include "Services/Monitor/DisplayStatusDebouncer.h"
#include "Services/Monitor/StatusTransitionTracker.h"
#include "Services/Team/ActivityTracker.h"
#include "Services/Monitor/WaitTracker.h"

#include <QCoreApplication>
#include <QTimeZone>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace pomarel;

namespace {

const std::vector<int64_t> kAgentCounts {10, 100, 1000};

// One refresh's raw material: agents of several kinds in a dozen projects,
// some with Claude Code sessions (waiting, busy, idle), some in Orca panes,
// the rest decided by CPU; a few paused.
struct Fixture {
    QList<AgentProcess> agents;
    QHash<qint32, AgentTreeUsage> usage;
    QHash<qint32, double> cpu;
    QSet<qint32> paused;
    QHash<QString, OrcaAgentState> orca;
    QHash<qint32, ClaudeSession> claude;
    ProcessTable table;
    QSet<qint32> portPids;
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);

    explicit Fixture(int kAgents)
    {
        const int kPortProcesses = 2 * kAgents;
        const AgentKind kinds[]
            = {AgentKind::claude, AgentKind::codex, AgentKind::gemini, AgentKind::opencode, AgentKind::aider};
        QList<ProcessEntry> entries;
        for (int i = 0; i < kAgents; ++i) {
            AgentProcess a;
            a.pid = 10'000 + i * 10;
            a.kind = kinds[i % 5];
            a.startSec = 1'749'990'000 + quint64(i);
            a.tty = QStringLiteral("pts/%1").arg(i);
            if (i % 7 == 0)
                a.orcaPaneKey = QStringLiteral("pane-%1").arg(i);
            agents.append(a);

            AgentTreeUsage u;
            u.memoryBytes = quint64(50 + i) << 20;
            u.childCount = i % 4;
            const QString project = QStringLiteral("proj%1").arg(i % 12);
            u.cwd = QStringLiteral("/home/dev/code/%1/src").arg(project);
            u.repository = GitRepository {QStringLiteral("/home/dev/code/") + project, QStringLiteral("main")};
            u.gitBranch = QStringLiteral("main");
            usage.insert(a.pid, u);
            cpu.insert(a.pid, double((i * 37) % 60));
            if (i % 23 == 0)
                paused.insert(a.pid);

            if (a.kind == AgentKind::claude) {
                ClaudeSession s;
                s.pid = a.pid;
                s.sessionId = QStringLiteral("session-%1").arg(i);
                s.status = i % 3 == 0 ? ClaudeSession::Status::waiting
                    : i % 3 == 1      ? ClaudeSession::Status::busy
                                      : ClaudeSession::Status::idle;
                s.startedAt = now.addSecs(-3600);
                s.statusUpdatedAt = now.addSecs(-30 - i);
                claude.insert(a.pid, s);
            }
            if (a.orcaPaneKey) {
                OrcaAgentState o;
                o.phase = i % 2 ? OrcaAgentState::Phase::working : OrcaAgentState::Phase::waiting;
                o.startedAt = now.addSecs(-120);
                o.lastEventAt = now.addSecs(-60);
                orca.insert(*a.orcaPaneKey, o);
            }
            ProcessEntry e;
            e.pid = a.pid;
            e.ppid = 1;
            e.name = QStringLiteral("agent");
            entries.append(e);
        }
        // Port processes: half are children (or grandchildren) of agents.
        for (int i = 0; i < kPortProcesses; ++i) {
            ProcessEntry e;
            e.pid = 50'000 + i;
            e.ppid = i % 2 ? 10'000 + (i % kAgents) * 10 : 1;
            if (i % 4 == 1)
                e.ppid = 50'000 + i - 1;
            e.name = QStringLiteral("node");
            entries.append(e);
            portPids.insert(e.pid);
        }
        table = ProcessTable(entries, {});
    }

    QList<AgentRow> rows(const QList<AgentRow>& previous = {}) const
    {
        return AgentRowBuilder::rows(agents, usage, cpu, paused, orca, claude, now, previous);
    }
};

// The evidence for `agents` agents; `copy` 0 and 1 hold equal values in
// strings of their own.
const Fixture& fixture(int agents, int copy = 0)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Fixture>> made;
    std::unique_ptr<Fixture>& f = made[{agents, copy}];
    if (!f)
        f = std::make_unique<Fixture>(agents);
    return *f;
}

// The waiting rows as the wait tracker takes them.
template <typename Waits, typename Row>
QList<typename Waits::Waiting> waitingOf(const QList<Row>& rows)
{
    QList<typename Waits::Waiting> waiting;
    for (const Row& row : rows) {
        if (row.status == AgentStatus::waiting)
            waiting.append({row.member(), row.label(), row.statusSince});
    }
    return waiting;
}

void BuildRows(benchmark::State& state)
{
    QList<AgentRow> last;
    int pass = 0;
    for (auto _ : state) {
        last = fixture(int(state.range(0)), pass++ % 2).rows(last);
        benchmark::DoNotOptimize(last.size());
    }
}
BENCHMARK(BuildRows)->ArgsProduct({kAgentCounts})->ArgNames({"agents"})->Unit(benchmark::kMicrosecond);

void ResolveStatus(benchmark::State& state)
{
    const Fixture& f = fixture(int(state.range(0)));
    const ClaudeSession& session = *f.claude.cbegin();
    const OrcaAgentState& pane = *f.orca.cbegin();
    for (auto _ : state) {
        benchmark::DoNotOptimize(AgentRowBuilder::resolve(false, &pane, &session, 12.0, f.now));
        benchmark::DoNotOptimize(AgentRowBuilder::resolve(false, nullptr, nullptr, 3.0, f.now));
    }
}
BENCHMARK(ResolveStatus)->Arg(10)->ArgNames({"agents"})->Unit(benchmark::kNanosecond);

void PortOwners(benchmark::State& state)
{
    const Fixture& f = fixture(int(state.range(0)));
    const QList<AgentRow> rows = f.rows();
    for (auto _ : state)
        benchmark::DoNotOptimize(AgentRowBuilder::owners(f.portPids, f.table, rows));
}
BENCHMARK(PortOwners)->ArgsProduct({kAgentCounts})->ArgNames({"agents"})->Unit(benchmark::kMicrosecond);

void PlanList(benchmark::State& state)
{
    const Fixture& f = fixture(int(state.range(0)));
    const QList<AgentRow> rows = f.rows();
    WaitTracker waits;
    const WaitSnapshot snapshot = waits.update(waitingOf<WaitTracker>(rows), f.now, Calendar(QTimeZone::utc()));
    const QString query = state.range(1) ? QStringLiteral("proj1") : QString();
    for (auto _ : state)
        benchmark::DoNotOptimize(AgentListPlan(rows, snapshot.starts(), std::nullopt, query, {}));
}
BENCHMARK(PlanList)
    ->ArgsProduct({kAgentCounts, {0, 1}})
    ->ArgNames({"agents", "search"})
    ->Unit(benchmark::kMicrosecond);

void WaitUpdate(benchmark::State& state)
{
    const Fixture& f = fixture(int(state.range(0)));
    const QList<WaitTracker::Waiting> waiting = waitingOf<WaitTracker>(f.rows());
    const Calendar calendar = Calendar::current();
    WaitTracker tracker;
    QDateTime now = f.now;
    for (auto _ : state) {
        now = now.addSecs(2);
        benchmark::DoNotOptimize(tracker.update(waiting, now, calendar));
    }
    state.counters["waiting"] = double(waiting.size());
}
BENCHMARK(WaitUpdate)->ArgsProduct({kAgentCounts})->ArgNames({"agents"})->Unit(benchmark::kMicrosecond);

// The pieces of the step as they are now.
struct Today {
    using Debouncer = DisplayStatusDebouncer;
    using Stretches = StatusTransitionTracker;
    using Waits = WaitTracker;
    using Plan = AgentListPlan;

    // This pass's rows, given the last pass's.
    static QList<AgentRow> rows(const Fixture& f, const QDateTime& now, const QList<AgentRow>& last)
    {
        return AgentRowBuilder::rows(f.agents, f.usage, f.cpu, f.paused, f.orca, f.claude, now, last);
    }
    static QHash<qint32, QString> owners(const Fixture& f, const QList<AgentRow>& rows)
    {
        return AgentRowBuilder::owners(f.portPids, f.table, rows);
    }
    static Calendar calendar() { return Calendar::current(); }
};

// The same pieces as they were (bench/AgentStepBefore.h).
struct Before {
    using Debouncer = bench::before::DisplayStatusDebouncer;
    using Stretches = bench::before::StatusTransitionTracker;
    using Waits = bench::before::WaitTracker;
    using Plan = bench::before::AgentListPlan;

    static QList<bench::before::AgentRow> rows(
        const Fixture& f, const QDateTime& now, const QList<bench::before::AgentRow>&)
    {
        return bench::before::rows(f.agents, f.usage, f.cpu, f.paused, f.orca, f.claude, now);
    }
    static QHash<qint32, QString> owners(const Fixture& f, const QList<bench::before::AgentRow>& rows)
    {
        return bench::before::owners(f.portPids, f.table, rows);
    }
    static Calendar calendar() { return bench::before::currentCalendar(); }
};

// Everything the main thread does with the agents in one pass, with the
// pieces of `Pieces`: the rows' builder, the debouncer, the tracker of work
// stretches, the wait tracker, the port owners' walk and the list's plan.
// The last pass's rows are kept until the next pass's are built, as the
// monitor keeps them.
template <typename Pieces>
void step(benchmark::State& state)
{
    using Rows = decltype(Pieces::rows(fixture(10), QDateTime(), {}));
    Rows last;
    int pass = 0;
    typename Pieces::Debouncer debouncer;
    typename Pieces::Stretches stretches;
    ActivityTracker activity;
    typename Pieces::Waits waits;
    QDateTime now = fixture(int(state.range(0))).now;
    for (auto _ : state) {
        const Fixture& f = fixture(int(state.range(0)), pass++ % 2);
        now = now.addSecs(2);
        const Calendar calendar = Pieces::calendar();
        const Rows rows = Pieces::rows(f, now, last);
        debouncer.update(rows);
        QList<typename Pieces::Stretches::Observation> observed;
        observed.reserve(rows.size());
        int working = 0;
        for (const auto& row : rows) {
            observed.append({row.member(), row.status});
            working += row.status == AgentStatus::working;
        }
        benchmark::DoNotOptimize(stretches.update(observed, now, 20, 30, {}));
        activity.advance(working, int(rows.size()), now, calendar);
        const auto snapshot = waits.update(waitingOf<typename Pieces::Waits>(rows), now, calendar);
        benchmark::DoNotOptimize(Pieces::owners(f, rows));
        const typename Pieces::Plan plan(debouncer.apply(rows), snapshot.starts(), std::nullopt, QString(), {});
        benchmark::DoNotOptimize(plan.items.size());
        last = rows;
    }
}

void MainThreadStep(benchmark::State& state)
{
    step<Today>(state);
}
BENCHMARK(MainThreadStep)->ArgsProduct({kAgentCounts})->ArgNames({"agents"})->Unit(benchmark::kMicrosecond);

void MainThreadStepBefore(benchmark::State& state)
{
    step<Before>(state);
}
BENCHMARK(MainThreadStepBefore)->ArgsProduct({kAgentCounts})->ArgNames({"agents"})->Unit(benchmark::kMicrosecond);

// Prints, for each benchmark measured at several agent counts, the cost at
// ten times the agents over the cost before it.
void printGrowth(const char* what, const std::map<std::string, double>& nanoseconds)
{
    std::printf("\nGrowth per ten times the agents in %s (linear is 10, the goal at most 11):\n", what);
    for (const auto& [name, ns] : nanoseconds) {
        const std::string key = "agents:";
        const std::size_t at = name.find(key);
        if (at == std::string::npos)
            continue;
        const std::size_t end = name.find('/', at);
        const int agents = std::stoi(name.substr(at + key.size(), end - at - key.size()));
        const std::string smaller = name.substr(0, at + key.size()) + std::to_string(agents / 10)
            + (end == std::string::npos ? std::string() : name.substr(end));
        const auto before = nanoseconds.find(smaller);
        if (agents < 100 || before == nanoseconds.end() || before->second <= 0)
            continue;
        std::printf("  %-44s x%.1f (%.1f us at %d agents)\n", name.c_str(), ns / before->second, ns / 1e3, agents);
    }
}

// Prints the step's cost over its peer's in the same run, at each count.
void printPeer(const std::map<std::string, double>& real, const std::map<std::string, double>& cpu)
{
    std::printf("\nThe step beside the step before, same run (least of each):\n");
    for (const int64_t agents : kAgentCounts) {
        const std::string now = "MainThreadStep/agents:" + std::to_string(agents);
        const std::string before = "MainThreadStepBefore/agents:" + std::to_string(agents);
        if (!real.contains(now) || !real.contains(before) || real.at(before) <= 0 || cpu.at(before) <= 0)
            continue;
        std::printf("  %4d agents: %.1f us against %.1f us, x%.2f real time, x%.2f CPU time\n", int(agents),
            real.at(now) / 1e3, real.at(before) / 1e3, real.at(now) / real.at(before), cpu.at(now) / cpu.at(before));
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The same heap settings as the application's own main.
    pomarel::HeapTuning::apply();
    QCoreApplication app(argc, argv);
    std::vector<char*> args(argv, argv + argc);
    const bool repeated = std::any_of(args.begin(), args.end(),
        [](const char* arg) { return std::string_view(arg).starts_with("--benchmark_repetitions"); });
    std::string repetitions = "--benchmark_repetitions=7";
    std::string interleaved = "--benchmark_enable_random_interleaving=true";
    if (!repeated) {
        args.push_back(repetitions.data());
        args.push_back(interleaved.data());
    }
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    pomarel::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printGrowth("real time", reporter.nanoseconds);
    printGrowth("CPU time", reporter.cpuNanoseconds);
    printPeer(reporter.nanoseconds, reporter.cpuNanoseconds);
    return 0;
}
