// Cost on the main thread of the Agents tab on screen:
// - one refresh of 10, 100 and 1,000 agents whose CPU and memory figures
//   changed (what every pass brings while the panel is open, every 2 s), with
//   deferred deletions run each pass so the figure does not depend on how
//   many passes ran; the growth per ten times the agents is printed (linear
//   is 10);
// - a pass where one agent of 100 changes its figures and the rest stay as
//   they were (what a quiet machine brings), beside the refresh where all of
//   them change;
// - one frame of the working pulse with five working agents (every ring
//   takes the frame of the beat now and the window is painted), alone and among 40 rows in
//   four projects (a frame must not cost more for the rows that do not
//   beat: the ratio of the two is printed), and what the pulse costs per
//   second at the rings' rhythm (a frame whenever a ring's edge has moved
//   half a pixel or its opacity 4 %) beside a steady 15 frames a second while
//   the rings show (1.4 s of each 2 s beat) and a repaint every 33 ms;
// - a wait that starts and ends among 40 rows in four projects, five working
//   (a working agent becomes the lead card, then goes back to its line),
//   with motion off and on: what stands between a wait's end and the row
//   showing it; beside it a turn that ends and the next that starts (one
//   row's status changes, the list keeps its entries in their places).

#include "RecordingReporter.h"
#include "Support/PanelFakes.h"
#include "Support/PortsTabMonitor.h"
#include "UI/agents/AgentsTab.h"
#include "UI/panel/PanelTabs.h"
#include "UI/panel/PanelView.h"
#include "UI/kit/StatusDot.h"
#include "UI/kit/Theme.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

using namespace pomarel;
using namespace pomarel::test;

namespace {

const QStringList kProjects {QStringLiteral("billing"), QStringLiteral("web"), QStringLiteral("docs"),
    QStringLiteral("infra"), QStringLiteral("mobile"), QStringLiteral("search"), QStringLiteral("api")};

// `count` agents in seven projects, one in ten waiting, a third working;
// `pass` moves their figures.
QList<AgentRow> agents(int count, int pass)
{
    QList<AgentRow> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        AgentRow row;
        row.pid = 20000 + i;
        row.startSec = 1'750'000'000 + quint64(i);
        row.kind = i % 3 ? AgentKind::claude : AgentKind::codex;
        row.status = i % 10 == 0 ? AgentStatus::waiting : i % 3 == 0 ? AgentStatus::working : AgentStatus::idle;
        row.edit().project = kProjects[i % kProjects.size()];
        row.edit().cwd = QStringLiteral("/home/dev/code/") + *row.project();
        row.edit().gitBranch = QStringLiteral("main");
        row.cpuPercent = double((i * 7 + pass) % 60);
        row.memoryBytes = quint64(50 + (i + pass) % 300) << 20;
        row.childCount = i % 4;
        rows.append(row);
    }
    return rows;
}

WaitSnapshot waitsOf(const QList<AgentRow>& rows)
{
    // Waits keep their start from one refresh to the next.
    static const QDateTime now = QDateTime::currentDateTimeUtc();
    WaitSnapshot waits;
    for (const AgentRow& row : rows) {
        if (row.status == AgentStatus::waiting)
            waits.queue.append({row.member(), row.label(), now.addSecs(-60 - row.pid % 600)});
    }
    return waits;
}

// A panel showing the Agents tab over a monitor that runs nothing.
struct Shown {
    QTemporaryDir folder;
    QSettings defaults {folder.filePath(QStringLiteral("Pomarel.conf")), QSettings::IniFormat};
    AppSettings settings {&defaults};
    PortMonitor monitor {settings, UsageHistoryStore(folder.filePath(QStringLiteral("history"))),
        inertPortsEnvironment([](DockerScanner::Action, const QString&) { return true; }, std::chrono::seconds(3))};
    FakePanelMonitor shell;
    PanelView panel {&shell, true};

    Shown()
    {
        PanelTabs::installAgents(panel, monitor, &settings);
        panel.setTab(PanelTab::agents);
        panel.setAttribute(Qt::WA_DontShowOnScreen);
        panel.show();
    }
    void publish(const QList<AgentRow>& rows)
    {
        monitor.setWaits(waitsOf(rows));
        monitor.setAgents(rows);
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

void AgentsTabRefresh(benchmark::State& state)
{
    Theme::instance().setReduceMotion(true);
    const int count = int(state.range(0));
    Shown shown;
    // The first passes build the rows and show them (their showing and
    // polishing arrive as posted events): not part of a refresh.
    int pass = 0;
    for (; pass < 3; ++pass)
        shown.publish(agents(count, pass));
    for (auto _ : state)
        shown.publish(agents(count, pass++));
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(AgentsTabRefresh)->Arg(10)->Arg(100)->Arg(1000)->ArgNames({"agents"})->Unit(benchmark::kMicrosecond);

void AgentsTabQuietPass(benchmark::State& state)
{
    Theme::instance().setReduceMotion(true);
    Shown shown;
    QList<AgentRow> rows = agents(int(state.range(0)), 0);
    for (int pass = 0; pass < 3; ++pass)
        shown.publish(rows);
    quint64 memory = 0;
    for (auto _ : state) {
        rows[1].memoryBytes = (++memory % 2 + 64) << 20;
        shown.publish(rows);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(AgentsTabQuietPass)->Arg(100)->ArgNames({"agents"})->Unit(benchmark::kMicrosecond);

// `count` agents in four projects, the first five of them working, the
// rest idle: five rings among `count` rows, as a user with many terminals
// sees them.
QList<AgentRow> fiveWorking(int count)
{
    QList<AgentRow> rows = agents(count, 0);
    for (int i = 0; i < rows.size(); ++i) {
        rows[i].status = i < 5 ? AgentStatus::working : AgentStatus::idle;
        rows[i].edit().project = kProjects[i % 4];
        rows[i].edit().cwd = QStringLiteral("/home/dev/code/") + *rows[i].project();
    }
    return rows;
}

// The five-working list of `rows` (the first argument) shown with motion
// off or on (the second), and one row's status flipped between `a` and `b`
// at each iteration.
void flipStatus(benchmark::State& state, int row, AgentStatus a, AgentStatus b)
{
    Theme::instance().setReduceMotion(state.range(1) == 0);
    Shown shown;
    QList<AgentRow> rows = fiveWorking(int(state.range(0)));
    for (int pass = 0; pass < 3; ++pass)
        shown.publish(rows);
    for (auto _ : state) {
        rows[row].status = rows[row].status == a ? b : a;
        shown.publish(rows);
    }
    Theme::instance().setReduceMotion(true);
}

// One working agent alternately waits and works (a wait starts, then ends):
// it becomes the lead card and goes back to its line.
void WaitStartEnd(benchmark::State& state)
{
    flipStatus(state, 2, AgentStatus::working, AgentStatus::waiting);
}
BENCHMARK(WaitStartEnd)->Args({40, 0})->Args({40, 1})->ArgNames({"rows", "motion"})->Unit(benchmark::kMicrosecond);

// One working agent, the only one of its project, alternately ends its turn
// and starts the next (working, ready): its dot and its project's counts
// change, the list keeps its entries in their places.
void StatusInPlace(benchmark::State& state)
{
    flipStatus(state, 1, AgentStatus::working, AgentStatus::ready);
}
BENCHMARK(StatusInPlace)->Args({40, 0})->Args({40, 1})->ArgNames({"rows", "motion"})->Unit(benchmark::kMicrosecond);

void PulseFrame(benchmark::State& state)
{
    Theme::instance().setReduceMotion(false);
    Shown shown;
    shown.publish(fiveWorking(int(state.range(0))));
    QList<PulseRing*> rings;
    for (StatusDot* dot : shown.panel.findChildren<StatusDot*>()) {
        if (dot->ring())
            rings.append(dot->ring());
    }
    if (rings.size() != 5) {
        state.SkipWithError("the five rings are not shown");
        return;
    }
    for (auto _ : state) {
        for (PulseRing* ring : rings)
            ring->beat();
        QApplication::processEvents();
    }
    state.counters["rings"] = double(rings.size());
    Theme::instance().setReduceMotion(true);
}
BENCHMARK(PulseFrame)->Arg(5)->Arg(40)->ArgNames({"rows"})->Unit(benchmark::kMicrosecond);

void printSummary(const std::map<std::string, double>& ns)
{
    const auto at = [&ns](const char* name) {
        const auto it = ns.find(name);
        return it == ns.end() ? 0.0 : it->second;
    };
    std::printf("\nGrowth per ten times the agents (linear is 10):\n");
    const double a10 = at("AgentsTabRefresh/agents:10");
    const double a100 = at("AgentsTabRefresh/agents:100");
    const double a1000 = at("AgentsTabRefresh/agents:1000");
    if (a10 > 0 && a100 > 0)
        std::printf("  AgentsTabRefresh 10 -> 100     x%.1f\n", a100 / a10);
    if (a100 > 0 && a1000 > 0)
        std::printf("  AgentsTabRefresh 100 -> 1000   x%.1f\n", a1000 / a100);
    if (const double quiet = at("AgentsTabQuietPass/agents:100"); quiet > 0 && a100 > 0)
        std::printf("\nA pass where one agent of 100 changes: %.1f us, %.2fx the refresh where all of them change\n",
            quiet / 1e3, quiet / a100);
    const double among40 = at("PulseFrame/rows:40");
    if (const double frame = at("PulseFrame/rows:5"); frame > 0) {
        const auto perBeat = PulseRing::frameTimes(7).size();
        const double now = frame * double(perBeat) / PulseBeat::period / 1e9 * 100;
        const double steady = frame * (15 * 0.7 + 1.0 / PulseBeat::period) / 1e9 * 100; // and the clearing frame
        const double every33 = frame * (1000.0 / 33) / 1e9 * 100;
        std::printf("\nPulse of five rings, per cent of one core: %.3f %% now (%d frames a beat), %.3f %% at a steady "
                    "15 frames a second while they show (ratio %.2f), %.3f %% repainting every 33 ms (ratio %.2f)\n",
            now, int(perBeat), steady, now / steady, every33, now / every33);
        if (among40 > 0)
            std::printf("A frame of the five rings among 40 rows: %.1f us, %.2fx the frame among 5 rows (same run; "
                        "goal: no more than 1.2x)\n",
                among40 / 1e3, among40 / frame);
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    pomarel::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printSummary(reporter.nanoseconds);
    return 0;
}
