// Cost on the main thread of the Ports tab taking one refresh of its
// listening processes (what every pass brings while the panel is open, every
// 2 s): the CPU and memory figures of every row change ("figures"), and in
// the second case also one row in ten is replaced by a new process on every
// pass ("churn"). Measured at 100, 200 and 1,000 rows beside a
// plain QTableWidget showing the same rows and taking the same changes, in
// the same run. Widgets deleted by a pass are deleted within that pass, as
// the event loop would, so the time per pass does not depend on how many
// passes ran. The growth from 100 to 1,000 rows and the ratio to the table
// are printed at the end.

#include "QtBenchmarkMain.h"
#include "Support/PanelFakes.h"
#include "Support/PortRowFixtures.h"
#include "Support/PortsTabMonitor.h"
#include "UI/panel/PanelTabs.h"
#include "UI/panel/PanelView.h"
#include "UI/ports/PortsPanel.h"
#include "UI/kit/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <map>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// The listening processes of one pass: figures move every pass; with
// `churn`, one row in ten is a new process on every pass.
QList<PortRow> rows(int count, int pass, bool churn)
{
    QList<PortRow> list;
    for (int i = 0; i < count; ++i) {
        const int generation = (churn && i % 10 == 0) ? pass : 0;
        PortRow row = devRow(10000 + i + 100000 * generation, {3000 + i});
        row.group = i % 3 == 0 ? ProcessGroup::dataContainer : ProcessGroup::dev;
        row.project = QStringLiteral("project-%1").arg(i % 12);
        row.gitBranch = QStringLiteral("main");
        row.framework = QStringLiteral("Vite");
        row.cwd = QStringLiteral("/home/dev/project-%1").arg(i % 12);
        row.cpuPercent = (i * 7 + pass) % 40 / 4.0;
        row.memoryBytes = quint64(50 + (i + pass) % 300) << 20;
        list.append(row);
    }
    return list;
}

// The time of one pass, by case and row count, for the summary.
std::map<std::pair<std::string, int>, double>& passMillis()
{
    static std::map<std::pair<std::string, int>, double> millis;
    return millis;
}

std::string caseName(const char* kind, bool churn)
{
    return std::string(kind) + (churn ? " churn" : " figures");
}

// One pass as the event loop runs it: the posted work, then the deferred
// deletions.
void settle()
{
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Times the passes `step` makes (pass 1, 2, …), each settled, and keeps the
// time of one pass for the summary.
void timePasses(benchmark::State& state, const char* kind, const std::function<void(int)>& step)
{
    const int count = int(state.range(0));
    const bool churn = state.range(1) != 0;
    int pass = 1;
    QElapsedTimer clock;
    qint64 nanos = 0;
    for (auto _ : state) {
        clock.start();
        step(pass++);
        settle();
        nanos += clock.nsecsElapsed();
    }
    passMillis()[{caseName(kind, churn), count}] = double(nanos) / 1e6 / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * count);
}

void portsTab(benchmark::State& state)
{
    const int count = int(state.range(0));
    const bool churn = state.range(1) != 0;
    Theme::instance().setReduceMotion(true);
    QTemporaryDir folder;
    QSettings defaults(folder.filePath(QStringLiteral("Pomarel.conf")), QSettings::IniFormat);
    AppSettings settings(&defaults);
    PortMonitor monitor(settings, UsageHistoryStore(folder.filePath(QStringLiteral("history"))),
        inertPortsEnvironment([](DockerScanner::Action, const QString&) { return true; }, std::chrono::seconds(3)));
    FakePanelMonitor shell;
    PanelView panel(&shell, true);
    PanelTabs::installPorts(panel, monitor, &settings);
    panel.setAttribute(Qt::WA_DontShowOnScreen);
    panel.show();
    monitor.setRows(rows(count, 0, churn));
    settle();
    timePasses(state, "tab", [&](int pass) { monitor.setRows(rows(count, pass, churn)); });
}

// The anchor: a table of the same rows (pid, ports, name, project, folder,
// CPU, memory), its figures set in place, and each replaced row (a new
// process: its pid differs) taken out and put in anew with new items, as the
// tab replaces a row's view.
void tableWidget(benchmark::State& state)
{
    const int count = int(state.range(0));
    const bool churn = state.range(1) != 0;
    constexpr int columns = 7;
    QTableWidget table(count, columns);
    table.setAttribute(Qt::WA_DontShowOnScreen);
    table.resize(420, 480);
    table.show();
    auto fill = [&](const QList<PortRow>& list) {
        for (int i = 0; i < list.size(); ++i) {
            const PortRow& row = list[i];
            auto set = [&](int column, const QString& text) {
                QTableWidgetItem* item = table.item(i, column);
                if (!item)
                    table.setItem(i, column, new QTableWidgetItem(text));
                else if (item->text() != text)
                    item->setText(text);
            };
            // A new process in the row: the row goes, and a new one with
            // new items takes its place.
            const QString pid = QString::number(row.pid);
            const QTableWidgetItem* shown = table.item(i, 0);
            if (!shown || shown->text() != pid) {
                if (shown) {
                    table.removeRow(i);
                    table.insertRow(i);
                }
                set(0, pid);
                set(1, QString::number(row.ports.first()));
                set(2, row.name);
                set(3, row.project.value_or(QString()));
                set(4, row.cwd.value_or(QString()));
            }
            set(5, QString::number(row.cpuPercent.value_or(0), 'f', 0) + u'%');
            set(6, QString::number(row.memoryBytes.value_or(0) >> 20) + QStringLiteral("M"));
        }
    };
    fill(rows(count, 0, churn));
    settle();
    timePasses(state, "table", [&](int pass) { fill(rows(count, pass, churn)); });
}

void printSummary()
{
    const auto& millis = passMillis();
    auto at = [&](const std::string& name, int count) {
        const auto it = millis.find({name, count});
        return it == millis.end() ? 0.0 : it->second;
    };
    for (const bool churn : {false, true}) {
        const std::string tab = caseName("tab", churn);
        const std::string table = caseName("table", churn);
        const double tab100 = at(tab, 100), tab1000 = at(tab, 1000);
        const double table100 = at(table, 100), table1000 = at(table, 1000);
        if (tab100 <= 0 || tab1000 <= 0 || table100 <= 0 || table1000 <= 0)
            continue;
        std::printf("\n%s: Ports tab %.2f ms at 100 rows, %.2f ms at 200, %.2f ms at 1,000: growth x%.1f per x10 rows\n",
            churn ? "Figures and one row in ten replaced" : "Figures only", tab100, at(tab, 200), tab1000,
            tab1000 / tab100);
        std::printf("  QTableWidget anchor %.2f ms at 100 rows, %.2f ms at 1,000: growth x%.1f; Ports tab / anchor "
                    "at 1,000 rows: x%.1f\n",
            table100, table1000, table1000 / table100, tab1000 / table1000);
    }
}

} // namespace

// The tab and its anchor take turns, case by case, so both see the machine
// as loaded as it is at that moment.
void registerInTurn()
{
    for (const int churn : {0, 1}) {
        for (const int count : {100, 200, 1000}) {
            benchmark::RegisterBenchmark("portsTab", portsTab)->Args({count, churn})->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("tableWidget", tableWidget)->Args({count, churn})->Unit(benchmark::kMillisecond);
        }
    }
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    registerInTurn();
    const int result = pomarel::bench::runWithQt<QApplication>(argc, argv);
    printSummary();
    return result;
}
