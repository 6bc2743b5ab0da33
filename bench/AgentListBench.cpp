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
// The evidence of each pass is made anew while the clock is stopped, its
// figures moving from pass to pass: as in the program, where every refresh
// reads its strings anew, a row cannot tell an unchanged agent by the
// identity of its strings. The builder is told which agents' processes and
// folders changed since the pass before, as the process table's reader
// tells it in the program.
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
#include <chrono>
#include <ctime>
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
// the rest decided by CPU; a few paused. Pass `pass` of a run: every text is
// made anew, as every refresh reads its evidence anew, and the figures move
// from pass to pass: memory and CPU, a sixteenth of the sessions changing
// status, and one agent moving to another folder (which the table reader's
// changes name, as in the program).
struct Fixture {
    QList<AgentProcess> agents;
    QHash<qint32, AgentTreeUsage> usage;
    QHash<qint32, double> cpu;
    QSet<qint32> paused;
    QHash<QString, OrcaAgentState> orca;
    QHash<qint32, ClaudeSession> claude;
    // The agents whose process or folder changed since the pass before.
    QSet<qint32> changed;
    QDateTime now;

    static QDateTime timeOf(int pass) { return QDateTime::fromSecsSinceEpoch(1'750'000'000 + 2 * pass, Qt::UTC); }

    Fixture(int kAgents, int pass)
        : now(timeOf(pass))
    {
        const AgentKind kinds[]
            = {AgentKind::claude, AgentKind::codex, AgentKind::gemini, AgentKind::opencode, AgentKind::aider};
        const ClaudeSession::Status statuses[]
            = {ClaudeSession::Status::waiting, ClaudeSession::Status::busy, ClaudeSession::Status::idle};
        agents.reserve(kAgents);
        for (int i = 0; i < kAgents; ++i) {
            AgentProcess a;
            a.pid = 10'000 + i * 10;
            a.kind = kinds[i % 5];
            a.startSec = 1'749'990'000 + quint64(i);
            a.startTicks = 100'000 + quint64(i);
            a.tty = QStringLiteral("pts/%1").arg(i);
            if (i % 7 == 0)
                a.orcaPaneKey = QStringLiteral("pane-%1").arg(i);
            agents.append(a);

            AgentTreeUsage u;
            u.memoryBytes = (quint64(50 + i) << 20) + (quint64((i * 7 + pass * 3) % 11) << 20);
            u.childCount = i % 4;
            const QString project = QStringLiteral("proj%1").arg(i % 12);
            // Agent i moves between two folders at the passes i, i + n, ...
            const bool moved = (pass + kAgents - i % kAgents) / kAgents % 2;
            u.cwd = QStringLiteral("/home/dev/code/%1/%2").arg(project, moved ? QStringLiteral("tests") : QStringLiteral("src"));
            if (pass > 0 && pass % kAgents == i)
                changed.insert(a.pid);
            u.repository = GitRepository {QStringLiteral("/home/dev/code/") + project, QStringLiteral("main")};
            u.gitBranch = QStringLiteral("main");
            usage.insert(a.pid, u);
            cpu.insert(a.pid, double((i * 37 + pass * 13) % 60));
            if (i % 23 == 0)
                paused.insert(a.pid);

            if (a.kind == AgentKind::claude) {
                // A session's status changes at the passes i, i + 16, ...
                const int step = (pass + i) / 16;
                ClaudeSession s;
                s.pid = a.pid;
                s.sessionId = QStringLiteral("session-%1").arg(i);
                s.status = statuses[(i + step) % 3];
                s.startedAt = timeOf(0).addSecs(-3600);
                s.statusUpdatedAt = timeOf(step * 16 - i).addSecs(-30);
                if (s.status == ClaudeSession::Status::waiting)
                    s.waitingFor = QStringLiteral("Allow Bash: npm test in proj%1?").arg(i % 12);
                claude.insert(a.pid, s);
            }
            if (a.orcaPaneKey) {
                OrcaAgentState o;
                o.phase = i % 2 ? OrcaAgentState::Phase::working : OrcaAgentState::Phase::waiting;
                o.startedAt = timeOf(0).addSecs(-120);
                o.lastEventAt = timeOf(0).addSecs(-60);
                o.hookEvent = QStringLiteral("PreToolUse");
                orca.insert(*a.orcaPaneKey, o);
            }
        }
    }

    QList<AgentRow> rows(const QList<AgentRow>& previous = {}, bool changesKnown = false) const
    {
        return AgentRowBuilder::rows(agents, usage, cpu, paused, orca, claude, now, previous,
            changesKnown ? std::optional(changed) : std::nullopt);
    }
};

// The processes of `agents` agents and twice as many listening processes,
// half of them children (or grandchildren) of agents: the table the reader
// keeps from pass to pass.
struct Processes {
    ProcessTable table;
    QSet<qint32> portPids;

    explicit Processes(int kAgents)
    {
        QList<ProcessEntry> entries;
        for (int i = 0; i < kAgents; ++i) {
            ProcessEntry e;
            e.pid = 10'000 + i * 10;
            e.ppid = 1;
            e.name = QStringLiteral("agent");
            entries.append(e);
        }
        for (int i = 0; i < 2 * kAgents; ++i) {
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
};

// The first pass's evidence for `agents` agents, for the benchmarks of one piece.
const Fixture& fixture(int agents)
{
    static std::map<int, std::unique_ptr<Fixture>> made;
    std::unique_ptr<Fixture>& f = made[agents];
    if (!f)
        f = std::make_unique<Fixture>(agents, 0);
    return *f;
}

const Processes& processes(int agents)
{
    static std::map<int, std::unique_ptr<Processes>> made;
    std::unique_ptr<Processes>& p = made[agents];
    if (!p)
        p = std::make_unique<Processes>(agents);
    return *p;
}

// Passes of evidence, each made before its step is timed; the one before is
// kept until the next is made, as the monitor keeps the last pass's rows
// (which share its texts) until the next pass's are built.
class Passes {
public:
    explicit Passes(int agents)
        : m_agents(agents)
    { }
    const Fixture& next()
    {
        m_before = std::move(m_current);
        m_current = std::make_unique<Fixture>(m_agents, m_pass++);
        return *m_current;
    }
    // Whether the pass just made has a pass before it.
    bool followsAnother() const { return m_pass > 1; }

private:
    int m_agents;
    int m_pass = 0;
    std::unique_ptr<Fixture> m_current;
    std::unique_ptr<Fixture> m_before;
};

std::chrono::nanoseconds threadCpuTime()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Times the steps of a benchmark that makes each pass's evidence between
// them (stopping the benchmark's clocks costs more than a small step):
// each step's wall time is its iteration's (manual time), and its thread's
// CPU time goes to the counter "cpu_ns", per step.
class StepClock {
public:
    explicit StepClock(benchmark::State& state)
        : m_state(state)
    { }
    ~StepClock() { m_state.counters["cpu_ns"] = benchmark::Counter(double(m_cpu.count()), benchmark::Counter::kAvgIterations); }
    void start()
    {
        m_cpuBegan = threadCpuTime();
        m_began = std::chrono::steady_clock::now();
    }
    void stop()
    {
        const auto ended = std::chrono::steady_clock::now();
        m_cpu += threadCpuTime() - m_cpuBegan;
        m_state.SetIterationTime(std::chrono::duration<double>(ended - m_began).count());
    }

private:
    benchmark::State& m_state;
    std::chrono::steady_clock::time_point m_began;
    std::chrono::nanoseconds m_cpuBegan {0};
    std::chrono::nanoseconds m_cpu {0};
};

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
    Passes passes(int(state.range(0)));
    StepClock clock(state);
    for (auto _ : state) {
        const Fixture& f = passes.next();
        clock.start();
        last = f.rows(last, passes.followsAnother());
        benchmark::DoNotOptimize(last.size());
        clock.stop();
    }
}
BENCHMARK(BuildRows)
    ->ArgsProduct({kAgentCounts})
    ->ArgNames({"agents"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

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
    const Processes& p = processes(int(state.range(0)));
    const QList<AgentRow> rows = f.rows();
    for (auto _ : state)
        benchmark::DoNotOptimize(AgentRowBuilder::owners(p.portPids, p.table, rows));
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

    // This pass's rows, given the last pass's and whether the pass's changes
    // are told against them.
    static QList<AgentRow> rows(const Fixture& f, const QList<AgentRow>& last, bool changesKnown)
    {
        return f.rows(last, changesKnown);
    }
    static QHash<qint32, QString> owners(const Processes& p, const QList<AgentRow>& rows)
    {
        return AgentRowBuilder::owners(p.portPids, p.table, rows);
    }
    static Calendar calendar() { return Calendar::current(); }
};

// The same pieces as they were (bench/AgentStepBefore.h).
struct Before {
    using Debouncer = bench::before::DisplayStatusDebouncer;
    using Stretches = bench::before::StatusTransitionTracker;
    using Waits = bench::before::WaitTracker;
    using Plan = bench::before::AgentListPlan;

    static QList<bench::before::AgentRow> rows(const Fixture& f, const QList<bench::before::AgentRow>&, bool)
    {
        return bench::before::rows(f.agents, f.usage, f.cpu, f.paused, f.orca, f.claude, f.now);
    }
    static QHash<qint32, QString> owners(const Processes& p, const QList<bench::before::AgentRow>& rows)
    {
        return bench::before::owners(p.portPids, p.table, rows);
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
    using Rows = decltype(Pieces::rows(fixture(10), {}, false));
    Rows last;
    Passes passes(int(state.range(0)));
    const Processes& p = processes(int(state.range(0)));
    typename Pieces::Debouncer debouncer;
    typename Pieces::Stretches stretches;
    ActivityTracker activity;
    typename Pieces::Waits waits;
    StepClock clock(state);
    for (auto _ : state) {
        const Fixture& f = passes.next();
        clock.start();
        const QDateTime& now = f.now;
        const Calendar calendar = Pieces::calendar();
        const Rows rows = Pieces::rows(f, last, passes.followsAnother());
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
        benchmark::DoNotOptimize(Pieces::owners(p, rows));
        const typename Pieces::Plan plan(debouncer.apply(rows), snapshot.starts(), std::nullopt, QString(), {});
        benchmark::DoNotOptimize(plan.items.size());
        last = rows;
        clock.stop();
    }
}

void MainThreadStep(benchmark::State& state)
{
    step<Today>(state);
}
BENCHMARK(MainThreadStep)
    ->ArgsProduct({kAgentCounts})
    ->ArgNames({"agents"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void MainThreadStepBefore(benchmark::State& state)
{
    step<Before>(state);
}
BENCHMARK(MainThreadStepBefore)
    ->ArgsProduct({kAgentCounts})
    ->ArgNames({"agents"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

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
    std::printf("\nThe step beside the step before (bench/AgentStepBefore.h), same run (least of each; goal at "
                "most x0.50):\n");
    for (const int64_t agents : kAgentCounts) {
        const std::string now = "MainThreadStep/agents:" + std::to_string(agents) + "/manual_time";
        const std::string before = "MainThreadStepBefore/agents:" + std::to_string(agents) + "/manual_time";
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
