// Cost on the main thread of the Ports tab taking one refresh of 200
// listening processes whose CPU and memory figures changed (what every pass
// brings while the panel is open, every 2 s). It should stay well under a
// frame (16 ms).

#include "QtBenchmarkMain.h"
#include "Support/PanelFakes.h"
#include "Support/PortRowFixtures.h"
#include "Support/PortsTabMonitor.h"
#include "UI/PanelView.h"
#include "UI/PortsPanel.h"
#include "UI/Theme.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

constexpr int kRows = 200;

QList<PortRow> rows(int pass)
{
    QList<PortRow> list;
    for (int i = 0; i < kRows; ++i) {
        PortRow row = devRow(10000 + i, {3000 + i});
        row.group = i % 3 == 0 ? ProcessGroup::dataContainer : ProcessGroup::dev;
        row.project = QStringLiteral("project-%1").arg(i % 12);
        row.gitBranch = QStringLiteral("main");
        row.framework = QStringLiteral("Vite");
        row.cpuPercent = (i * 7 + pass) % 40 / 4.0;
        row.memoryBytes = quint64(50 + (i + pass) % 300) << 20;
        list.append(row);
    }
    return list;
}

void BM_PortsTabRefresh(benchmark::State& state)
{
    Theme::instance().setReduceMotion(true);
    QTemporaryDir folder;
    QSettings defaults(folder.filePath(QStringLiteral("Pomarel.conf")), QSettings::IniFormat);
    AppSettings settings(&defaults);
    PortMonitor monitor(settings, UsageHistoryStore(folder.filePath(QStringLiteral("history"))),
        inertPortsEnvironment([](DockerScanner::Action, const QString&) { return true; }, std::chrono::seconds(3)));
    FakePanelMonitor shell;
    PanelView panel(&shell, true);
    PortsPanel::install(panel, monitor, &settings);
    panel.setAttribute(Qt::WA_DontShowOnScreen);
    panel.show();
    monitor.setRows(rows(0));
    QApplication::processEvents();
    int pass = 1;
    for (auto _ : state) {
        monitor.setRows(rows(pass++));
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PortsTabRefresh)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return pomarel::bench::runWithQt<QApplication>(argc, argv);
}
