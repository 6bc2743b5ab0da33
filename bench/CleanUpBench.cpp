// A clean-up signals all its processes at once, so it lasts about as long as
// its slowest process: with processes that ignore SIGTERM, one grace period
// whatever their number. "graces" is the clean-up's time in grace periods
// (about 1 when the stops run side by side, the count when one at a time).

#include "Platform/ProcFs.h"
#include "QtBenchmarkMain.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Monitor/PortMonitor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>
#include <csignal>
#include <memory>
#include <vector>

using namespace pomarel;
using namespace std::chrono_literals;

namespace {

constexpr auto grace = 300ms;

void CleanUpOfStubbornProcesses(benchmark::State& state)
{
    QTemporaryDir home;
    QSettings defaults(home.filePath(QStringLiteral("Pomarel.conf")), QSettings::IniFormat);
    AppSettings settings(&defaults);
    PortMonitor::Environment environment = PortMonitor::Environment::live();
    // The clean-up alone: the refresh after it finds no ports.
    environment.scanPorts = [] { return QtFuture::makeReadyFuture(PortScanner::Result(LsofScan {})); };
    environment.panelWindowOnScreen = [] { return false; };
    environment.killGracePeriod = grace;
    environment.killPollInterval = 50ms;
    PortMonitor monitor(settings, UsageHistoryStore(home.filePath(QStringLiteral("history"))), environment);

    double graces = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<QProcess>> processes;
        QList<PortRow> rows;
        for (int i = 0; i < state.range(0); ++i) {
            auto process = std::make_unique<QProcess>();
            process->start(
                QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("trap '' TERM; exec sleep 600")});
            process->waitForStarted();
            PortRow row;
            row.pid = qint32(process->processId());
            row.isKillable = true;
            processes.push_back(std::move(process));
            rows.append(row);
        }
        // Once each runs sleep, its trap is set.
        for (PortRow& row : rows) {
            if (!QTest::qWaitFor([&] {
                    const auto stat = ProcFs::readStat(row.pid);
                    return stat && stat->comm == "sleep";
                })) {
                state.SkipWithError("a process did not start");
                return;
            }
            row.startSec = ProcFs::startSecFromTicks(ProcFs::readStat(row.pid)->startTicks);
        }
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        const QFuture<void> cleaning = monitor.cleanUp(rows);
        if (!QTest::qWaitFor([&] { return cleaning.isFinished(); }, 60000)) {
            state.SkipWithError("the clean-up did not finish");
            return;
        }
        graces += double(timer.elapsed()) / double(grace.count());

        state.PauseTiming();
        for (auto& process : processes) {
            ::kill(pid_t(process->processId()), SIGKILL);
            process->waitForFinished();
        }
        state.ResumeTiming();
    }
    state.counters["graces"] = graces / double(state.iterations());
}
BENCHMARK(CleanUpOfStubbornProcesses)->Arg(1)->Arg(4)->Arg(16)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return pomarel::bench::runWithQt(argc, argv);
}
