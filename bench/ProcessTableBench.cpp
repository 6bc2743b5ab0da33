// The process-table snapshot against the least work that reading /proc takes
// (the floor: for every pid, stat its folder for the owner and read its stat
// file) and against `ps -eo pid,ppid,pgid,uid,lstart,args`, each at 500 and
// 2,000 extra live processes. Every figure is per process listed.
#include "Platform/ProcFs.h"
#include "Services/ProcessRunner.h"
#include "Services/ProcessTable.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace pomarel;

extern char** environ;

namespace {

// Live `sleep` processes, grown or shrunk to the count a benchmark asks for.
class SleeperPool {
public:
    ~SleeperPool() { resize(0); }

    void resize(std::size_t count)
    {
        while (m_pids.size() > count) {
            const pid_t pid = m_pids.back();
            m_pids.pop_back();
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        char program[] = "/bin/sleep";
        char seconds[] = "3600";
        char* argv[] = {program, seconds, nullptr};
        while (m_pids.size() < count) {
            pid_t pid = -1;
            if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
                break;
            m_pids.push_back(pid);
        }
    }

private:
    std::vector<pid_t> m_pids;
};

SleeperPool& pool()
{
    static SleeperPool sleepers;
    return sleepers;
}

// The floor: the system calls any /proc reader must make for owner and stat.
std::size_t floorPass()
{
    std::size_t count = 0;
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = ::fdopendir(::dup(procFd));
    char path[64];
    char buffer[1024];
    while (const dirent* item = ::readdir(dir)) {
        if (!ProcFs::isPidName(item->d_name) || std::strlen(item->d_name) > 20)
            continue;
        struct stat st { };
        if (::fstatat(procFd, item->d_name, &st, 0) != 0)
            continue;
        std::snprintf(path, sizeof path, "%.20s/stat", item->d_name);
        const int fd = ::openat(procFd, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (n > 0)
            ++count;
        benchmark::DoNotOptimize(st.st_uid);
        benchmark::DoNotOptimize(buffer[0]);
    }
    ::closedir(dir);
    ::close(procFd);
    return count;
}

void reportPerProcess(benchmark::State& state, std::size_t processes)
{
    state.counters["processes"] = double(processes);
    // Seconds per process listed, shown in the time unit of the run.
    state.counters["per_process"] = benchmark::Counter(
        double(processes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Snapshot(benchmark::State& state)
{
    pool().resize(std::size_t(state.range(0)));
    std::size_t processes = 0;
    for (auto _ : state) {
        const ProcessTable table = ProcessTable::snapshot();
        processes = std::size_t(table.entries.size());
        benchmark::DoNotOptimize(processes);
    }
    reportPerProcess(state, processes);
}

void BM_Floor(benchmark::State& state)
{
    pool().resize(std::size_t(state.range(0)));
    std::size_t processes = 0;
    for (auto _ : state)
        processes = floorPass();
    reportPerProcess(state, processes);
}

void BM_Ps(benchmark::State& state)
{
    pool().resize(std::size_t(state.range(0)));
    const QString ps = QStringLiteral("/bin/ps");
    const QStringList arguments {QStringLiteral("-eo"), QStringLiteral("pid,ppid,pgid,uid,lstart,args")};
    std::size_t processes = 0;
    for (auto _ : state) {
        const auto result = ProcessRunner::run(ps, arguments, std::chrono::seconds(60));
        if (!result || result->status != 0) {
            state.SkipWithError("ps did not run");
            return;
        }
        // Less the header line.
        processes = std::size_t(result->output.count('\n')) - 1;
    }
    reportPerProcess(state, processes);
}

} // namespace

BENCHMARK(BM_Snapshot)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ps)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    pool().resize(0);
    return 0;
}
