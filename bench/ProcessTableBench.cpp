// The process-table snapshot against the least work that reading /proc takes
// (the floor: for every pid, stat its folder for the owner and read its stat
// file once) and against `ps -eo pid,ppid,pgid,uid,lstart,args`; beside them
// the monitor's pass between two full reads (the table reader's incremental
// read, with nothing new since the last one) against its own floor, the bare
// listing of /proc that every such pass makes (the kernel's reading of the
// folder, nothing else), at 500 and 2,000 extra live processes, as root and
// as an ordinary user (the bench runs itself again as `nobody` through
// setpriv, among root's processes).
//
// They run in rounds, one after the other in a rotating order, so that
// whatever else the machine does hits all alike; each figure is the median
// over the rounds of the time per process listed.
#include "Platform/ProcFs.h"
#include "Services/Processes/ProcessRunner.h"
#include "Services/Processes/ProcessTable.h"
#include "Services/Processes/ProcessTableReader.h"
#include "SleeperPool.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace pomarel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* childFlag = "--rounds-as-child";
constexpr int rounds = 15;

bench::SleeperPool& pool()
{
    static bench::SleeperPool sleepers;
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

// The incremental pass's floor: /proc listed through a descriptor and a
// buffer kept open, the pids counted.
std::size_t listingPass()
{
    static const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    static std::vector<char> buffer(64 * 1024);
    std::size_t count = 0;
    if (procFd < 0 || ::lseek(procFd, 0, SEEK_SET) != 0)
        return 0;
    for (ssize_t got; (got = ::getdents64(procFd, buffer.data(), buffer.size())) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
            at += entry->d_reclen;
            if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9')
                ++count;
        }
    }
    return count;
}

std::size_t snapshotPass()
{
    const ProcessTable table = ProcessTable::snapshot();
    return std::size_t(table.entries.size());
}

// The table reader between full reads: it lists /proc and reads only what
// changed since its last read.
std::size_t incrementalPass()
{
    static ProcessTableReader reader;
    static std::chrono::nanoseconds now {};
    now += std::chrono::seconds(2);
    return std::size_t(reader.read({}, now, std::chrono::hours(24)).entries.size());
}

// Processes listed by ps, or 0 when it did not run.
std::size_t psPass()
{
    static const QString ps = QStandardPaths::findExecutable(QStringLiteral("ps"));
    const auto result = ProcessRunner::run(
        ps, {QStringLiteral("-eo"), QStringLiteral("pid,ppid,pgid,uid,lstart,args")}, std::chrono::seconds(60));
    if (!result || result->status != 0)
        return 0;
    return std::size_t(std::max<qsizetype>(1, result->output.count('\n')) - 1); // less the header line
}

struct Figures {
    double snapshot = 0; // microseconds per process listed, median of the rounds
    double floor = 0;
    double ps = 0;
    double incremental = 0;
    double listing = 0;
    double listed = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// `rounds` rounds of the three, each round in another order; nothing when ps
// did not run.
std::optional<Figures> interleaved()
{
    const std::array<std::function<std::size_t()>, 5> passes {
        snapshotPass, floorPass, psPass, incrementalPass, listingPass};
    std::array<std::vector<double>, 5> perProcess;
    std::vector<double> listed;
    snapshotPass(); // warm the dentry cache for all of them
    incrementalPass(); // the reader's first read is a full one
    for (int round = 0; round < rounds; ++round) {
        for (int step = 0; step < 5; ++step) {
            const int which = (round + step) % 5;
            const Clock::time_point started = Clock::now();
            const std::size_t count = passes[which]();
            const double micros = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
            if (count == 0)
                return std::nullopt;
            perProcess[which].push_back(micros / double(count));
            if (which == 0)
                listed.push_back(double(count));
        }
    }
    return Figures {median(perProcess[0]), median(perProcess[1]), median(perProcess[2]), median(perProcess[3]),
        median(perProcess[4]), median(listed)};
}

// The rounds run by this program again as `nobody`, which reads /proc as an
// ordinary user does among root's processes.
std::optional<Figures> interleavedAsNobody(QString* why)
{
    if (::geteuid() != 0) {
        *why = QStringLiteral("needs root to run the rounds as nobody");
        return std::nullopt;
    }
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        *why = QStringLiteral("needs setpriv");
        return std::nullopt;
    }
    const QString self = QCoreApplication::applicationFilePath();
    const auto result = ProcessRunner::run(setpriv,
        {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
            QStringLiteral("--"), self, QString::fromLatin1(childFlag)},
        std::chrono::minutes(10));
    Figures figures;
    if (!result || result->status != 0
        || std::sscanf(result->output.constData(), "%lf %lf %lf %lf %lf %lf", &figures.snapshot, &figures.floor,
               &figures.ps, &figures.incremental, &figures.listing, &figures.listed)
            != 6) {
        *why = QStringLiteral("the rounds as nobody did not run (can nobody reach %1?)").arg(self);
        return std::nullopt;
    }
    return figures;
}

void BM_Rounds(benchmark::State& state)
{
    pool().resize(std::size_t(state.range(0)));
    const bool asNobody = state.range(1) != 0;
    std::optional<Figures> figures;
    for (auto _ : state) {
        const Clock::time_point started = Clock::now();
        QString why = QStringLiteral("ps did not run");
        figures = asNobody ? interleavedAsNobody(&why) : interleaved();
        if (!figures) {
            state.SkipWithError(qPrintable(why));
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    }
    state.counters["processes"] = figures->listed;
    state.counters["snapshot_us"] = figures->snapshot;
    state.counters["floor_us"] = figures->floor;
    state.counters["ps_us"] = figures->ps;
    state.counters["snapshot_per_floor"] = figures->snapshot / figures->floor;
    state.counters["ps_per_snapshot"] = figures->ps / figures->snapshot;
    state.counters["incremental_us"] = figures->incremental;
    state.counters["snapshot_per_incremental"] = figures->snapshot / figures->incremental;
    state.counters["listing_us"] = figures->listing;
    state.counters["incremental_per_listing"] = figures->incremental / figures->listing;
}

} // namespace

BENCHMARK(BM_Rounds)
    ->ArgNames({"extra", "nobody"})
    ->ArgsProduct({{500, 2000}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], childFlag) == 0) {
        const std::optional<Figures> figures = interleaved();
        if (!figures)
            return 1;
        std::printf("%.6f %.6f %.6f %.6f %.6f %.0f\n", figures->snapshot, figures->floor, figures->ps,
            figures->incremental, figures->listing, figures->listed);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    pool().resize(0);
    return 0;
}
