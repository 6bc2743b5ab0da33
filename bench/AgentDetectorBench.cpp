// The agent detector's cold and warm pass over one process table, beside the
// snapshot that produces the table, measured in the same run. The warm pass
// (every process already known) runs on every refresh, so it should cost a
// small fraction of the snapshot itself.
//
// Starts POMAREL_BENCH_PROCESSES (default 500) sleeping processes first so
// the table is of a realistic size: most named "sleep", some named "node"
// (interpreters, whose arguments a cold pass reads) and some named "claude"
// (agents, whose details a cold pass gathers). All are killed at the end.
#include "RecordingReporter.h"
#include "Services/Agents/AgentDetector.h"
#include "Services/Processes/ProcessTable.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace pomarel;

namespace {

// Sleeping processes in one process group of their own.
class Sleepers {
public:
    ~Sleepers()
    {
        if (m_group > 0)
            ::kill(-m_group, SIGKILL);
        for (pid_t pid : m_pids)
            ::waitpid(pid, nullptr, 0);
    }

    bool start(const QString& program, int count)
    {
        const QByteArray path = QFile::encodeName(program);
        for (int i = 0; i < count; ++i) {
            posix_spawnattr_t attributes;
            posix_spawnattr_init(&attributes);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attributes, m_group > 0 ? m_group : 0);
            char seconds[] = "600";
            char* argv[] = {const_cast<char*>(path.constData()), seconds, nullptr};
            pid_t pid = 0;
            const int error = posix_spawn(&pid, path.constData(), nullptr, &attributes, argv, environ);
            posix_spawnattr_destroy(&attributes);
            if (error != 0)
                return false;
            if (m_group <= 0)
                m_group = pid;
            m_pids.push_back(pid);
        }
        return true;
    }

private:
    pid_t m_group = 0;
    std::vector<pid_t> m_pids;
};

ProcessTable& sharedTable()
{
    static ProcessTable table = ProcessTable::snapshot();
    return table;
}

void snapshot(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ProcessTable::snapshot());
    state.counters["processes"] = double(sharedTable().entries.size());
}

void detectorCold(benchmark::State& state)
{
    const ProcessTable& table = sharedTable();
    const AgentDetector::Readers readers = AgentDetector::Readers::live();
    for (auto _ : state) {
        AgentDetector::Cache cache;
        benchmark::DoNotOptimize(AgentDetector::agents(table, ::getuid(), cache, readers, {}));
    }
}

void detectorWarm(benchmark::State& state)
{
    const ProcessTable& table = sharedTable();
    const AgentDetector::Readers readers = AgentDetector::Readers::live();
    AgentDetector::Cache cache;
    std::size_t agents = AgentDetector::agents(table, ::getuid(), cache, readers, {}).size();
    for (auto _ : state)
        benchmark::DoNotOptimize(AgentDetector::agents(table, ::getuid(), cache, readers, {}));
    state.counters["agents"] = double(agents);
}

} // namespace

int main(int argc, char** argv)
{
    const int total = qEnvironmentVariableIsSet("POMAREL_BENCH_PROCESSES")
        ? qEnvironmentVariableIntValue("POMAREL_BENCH_PROCESSES")
        : 500;
    QTemporaryDir dir;
    const QString node = dir.filePath(QStringLiteral("node"));
    const QString claude = dir.filePath(QStringLiteral("claude"));
    if (!dir.isValid() || !QFile::copy(QStringLiteral("/bin/sleep"), node)
        || !QFile::copy(QStringLiteral("/bin/sleep"), claude)) {
        std::fprintf(stderr, "cannot prepare the sleeping processes\n");
        return 1;
    }
    const int agents = total / 25;
    const int interpreters = total / 10;
    Sleepers sleepers;
    if (!sleepers.start(claude, agents) || !sleepers.start(node, interpreters)
        || !sleepers.start(QStringLiteral("/bin/sleep"), total - agents - interpreters)) {
        std::fprintf(stderr, "cannot start the sleeping processes\n");
        return 1;
    }
    ::usleep(200 * 1000); // let every child finish its exec
    sharedTable() = ProcessTable::snapshot();

    benchmark::RegisterBenchmark("ProcessTable::snapshot", snapshot)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("AgentDetector cold pass", detectorCold)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("AgentDetector warm pass", detectorWarm)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    pomarel::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double processes = double(sharedTable().entries.size());
    const double snapshotNs = reporter.nanoseconds["ProcessTable::snapshot"];
    const double coldNs = reporter.nanoseconds["AgentDetector cold pass"];
    const double warmNs = reporter.nanoseconds["AgentDetector warm pass"];
    if (snapshotNs > 0 && processes > 0) {
        std::printf("\n%.0f processes in the table\n", processes);
        std::printf("snapshot   %8.3f us per process\n", snapshotNs / processes / 1e3);
        std::printf("cold pass  %8.3f us per process (%.1f%% of the snapshot)\n", coldNs / processes / 1e3,
            100 * coldNs / snapshotNs);
        std::printf("warm pass  %8.3f us per process (%.1f%% of the snapshot; target under 5%%)\n",
            warmNs / processes / 1e3, 100 * warmNs / snapshotNs);
    }
    return 0;
}
