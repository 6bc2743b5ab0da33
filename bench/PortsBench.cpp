// Costs of one Ports refresh: parsing lsof's output (it must stay linear in
// its size), the bare lsof call, and the whole row build (lsof, /proc
// details, git, rows) on this machine.

#include "Platform/ToolPaths.h"
#include "Services/Ports/LsofParser.h"
#include "Services/Ports/PortScanner.h"
#include "Services/Processes/ProcessRunner.h"
#include "Support/PortsPipeline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Times the parser on made-up text and, for the other cases, works on real listening processes.
// DevServers starts Python servers and holds the benchmark back until lsof shows them or the wait
// runs out, and its destructor ends them. The cases on live servers separate the cost: the lsof
// call alone, the whole refresh, and the rows built from one scan taken beforehand. Where a case
// runs with 0 and 16 servers, the difference is what the added servers cost.
extern char** environ;

using namespace pomarel;

namespace {

// lsof field output of about `lines` lines: processes with listening sockets
// on IPv4 and IPv6 and established connections, with queue fields.
QString syntheticOutput(int lines)
{
    QString out;
    out.reserve(qsizetype(lines) * 24);
    int written = 0;
    int pid = 1000;
    // A full process takes 3 + 8 * 5 = 43 lines. A record once begun is finished, so the text can
    // run up to 4 lines over: asking for 6250 gives 6253.
    while (written < lines) {
        out += QStringLiteral("p%1\ncnode-%1\nu1000\n").arg(pid);
        written += 3;
        for (int file = 0; file < 8 && written < lines; ++file) {
            // Gives each process eight ports in a row within 3000 to 62999, so the number stays a
            // valid port. Pid 1000 gets 11000 to 11007.
            const int port = 3000 + (pid * 8 + file) % 60000;
            // Files 2 and 5 of a process are connections and the other six are listeners, of which
            // 1, 3 and 7 are on IPv6.
            if (file % 3 == 2)
                out += QStringLiteral("f%1\nn127.0.0.1:%2->127.0.0.1:%3\nTST=ESTABLISHED\nTQR=0\nTQS=0\n")
                           .arg(file + 20)
                           .arg(port)
                           .arg(40000 + file);
            else
                out += QStringLiteral("f%1\nn%2:%3\nTST=LISTEN\nTQR=0\nTQS=0\n")
                           .arg(file + 20)
                           .arg(file % 2 ? QStringLiteral("[::1]") : QStringLiteral("*"))
                           .arg(port);
            written += 5;
        }
        ++pid;
    }
    return out;
}

void LsofParse(benchmark::State& state)
{
    const QString output = syntheticOutput(int(state.range(0)));
    for (auto _ : state) {
        LsofScan scan = LsofParser::scan(output);
        benchmark::DoNotOptimize(scan);
    }
    state.SetComplexityN(state.range(0));
    // The library multiplies this per-pass count by the iterations and divides by the time, which
    // gives lines per second. It uses the number asked for, not the few lines over.
    state.counters["lines/s"]
        = benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
// Range takes both ends and the powers of the multiplier between them, so the sizes are 6250,
// 8192, 16384, 32768 and 50000.
BENCHMARK(LsofParse)->RangeMultiplier(2)->Range(6250, 50000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// Dev servers for the row build to find: `count` python processes, each
// listening on a port of 127.0.0.1, working in a folder of a git repository.
class DevServers {
public:
    explicit DevServers(int count)
    {
        const QString repo = m_dir.filePath(QStringLiteral("bench-repo"));
        QDir().mkpath(repo + QStringLiteral("/.git"));
        // A HEAD file naming the branch is all this repository holds, so the branch can be read
        // from the file but git has no objects to work with.
        QFile head(repo + QStringLiteral("/.git/HEAD"));
        if (head.open(QIODevice::WriteOnly))
            head.write("ref: refs/heads/feature/bench\n");
        head.close();
        for (int i = 0; i < count; ++i) {
            const QByteArray folder = QFile::encodeName(repo + QStringLiteral("/app%1").arg(i));
            QDir().mkpath(QString::fromLocal8Bit(folder));
            // Port 0 lets the kernel choose a free port, so the servers cannot clash with each
            // other or with the machine's own. The sleep makes a server end after ten minutes even
            // if the destructor never runs.
            const QByteArray script = "import os,socket,time\nos.chdir('" + folder
                + "')\ns=socket.socket()\ns.bind(('127.0.0.1',0))\ns.listen()\ntime.sleep(600)\n";
            const char* argv[] = {"/usr/bin/python3", "-c", script.constData(), nullptr};
            pid_t pid = -1;
            // posix_spawn returns 0 on success and does not search PATH, hence the full path in
            // argv[0]. Only started pids are kept, so a failed start is neither waited for nor
            // killed.
            if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
                m_pids.push_back(pid);
        }
        // Wait (at most 20 s) until lsof sees every one of them listening.
        for (int attempt = 0; attempt < 40 && listening() < m_pids.size(); ++attempt)
            ::usleep(500'000);
    }
    // Each child is killed and then reaped, so no zombie stays in /proc for the next case. The
    // temporary folder is a member and goes after this body, when no server works in it any more.
    ~DevServers()
    {
        for (pid_t pid : m_pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

private:
    // Counts sockets rather than processes, which comes to the same because each server opens one.
    // A failed scan counts as 0, so the constructor tries again.
    std::size_t listening() const
    {
        const PortScanner::Result scan = PortScanner::run();
        if (!std::holds_alternative<LsofScan>(scan))
            return 0;
        std::size_t count = 0;
        for (const ListeningSocket& socket : std::get<LsofScan>(scan).listening)
            count += std::find(m_pids.begin(), m_pids.end(), pid_t(socket.pid)) != m_pids.end();
        return count;
    }

    QTemporaryDir m_dir;
    std::vector<pid_t> m_pids;
};

void BareLsofCall(benchmark::State& state)
{
    const auto lsof = ToolPaths::find(Tool::Lsof);
    if (!lsof) {
        state.SkipWithError("lsof is not installed");
        return;
    }
    DevServers servers(int(state.range(0)));
    for (auto _ : state) {
        auto result = ProcessRunner::run(*lsof, PortScanner::arguments(), PortScanner::timeout);
        benchmark::DoNotOptimize(result);
    }
}
// Most of the work happens in the lsof process, which this thread's CPU time would not show, so
// real time is measured.
BENCHMARK(BareLsofCall)->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void FullPortRowBuild(benchmark::State& state)
{
    if (!ToolPaths::find(Tool::Lsof) || !QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable()) {
        state.SkipWithError("needs lsof and /usr/bin/python3");
        return;
    }
    DevServers servers(int(state.range(0)));
    test::PortsPipeline pipeline;
    qsizetype rows = 0;
    for (auto _ : state) {
        auto result = pipeline.refresh();
        // A refresh that fails leaves the earlier count in place; rows stays 0 if none succeeds.
        if (const auto* list = std::get_if<QList<PortRow>>(&result))
            rows = list->size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(FullPortRowBuild)->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// Our own share of a refresh: the rows built from one lsof result (details
// from /proc, git branches, CPU samples, classification, sorting).
void RowsFromScan(benchmark::State& state)
{
    if (!ToolPaths::find(Tool::Lsof) || !QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable()) {
        state.SkipWithError("needs lsof and /usr/bin/python3");
        return;
    }
    DevServers servers(int(state.range(0)));
    // Taken once the servers have been waited for, and outside the loop, so lsof is not timed. The
    // servers must live until the loop ends, because the rows read their details from /proc on
    // each pass.
    const PortScanner::Result scan = PortScanner::run();
    if (!std::holds_alternative<LsofScan>(scan)) {
        state.SkipWithError("lsof failed");
        return;
    }
    test::PortsPipeline pipeline;
    qsizetype rows = 0;
    for (auto _ : state) {
        QList<PortRow> list = pipeline.rows(std::get<LsofScan>(scan));
        rows = list.size();
        benchmark::DoNotOptimize(list);
    }
    // Includes whatever else listens on the machine, so it can exceed the 16 servers.
    state.counters["rows"] = double(rows);
}
BENCHMARK(RowsFromScan)->Arg(16)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
