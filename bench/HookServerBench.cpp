// The hook socket under load: 64 client threads in a process of their own (a
// child of this one, as hooks are children of their agents), each sending
// agent events one connection after another as agents' hooks do (connect,
// write the event, wait for the server to close). Two servers take turns in
// every round, under the same clients:
//
//  - anchor: hook_epoll_anchor, a minimal single-threaded epoll server in C
//    (HookEpollAnchor.c) that checks the peer's user, reads the event until
//    its object closes and closes the connection: the floor of the socket
//    work alone;
//  - program: the application's real path, HookServer handing each event to
//    PortMonitor::handleAgentHook on the main thread, with an agent row for
//    the topmost ancestor of this process, so that each event's sender chain
//    is read from /proc all the way up (the clients' process, this one, and
//    this one's ancestors) before the event is applied to the event centre
//    and its connection closed.
//
// Both run at the machine's own process count and with 2,000 extra sleeping
// processes, which must not change the program's figures. Every figure is the
// clients' own, alike for both servers: events per second from the first
// connect to the last close, the latency from an event's connect to its
// close, and events lost (sent but never handled). Beside them: the CPU the
// server spent per event, and what one whole process-table snapshot costs at
// that process count (the price every event once paid).
#include "Model/AgentRow.h"
#include "QtBenchmarkMain.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Hooks/HookServer.h"
#include "Services/Monitor/PortMonitor.h"
#include "Services/Processes/ProcessTable.h"
#include "SleeperPool.h"
#include "Support/HookServerClient.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

using namespace pomarel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int clients = 64;
constexpr int eventsPerClient = 150;
constexpr int total = clients * eventsPerClient;
constexpr const char* clientsFlag = "--hook-clients";

qint64 nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Shared between this process and the clients' process: when each event's
// connection was made and when the server closed it (the monotonic clock is
// the same in both), and after them the number of events sent.
class SharedTimes {
public:
    SharedTimes()
    {
        m_fd = ::memfd_create("hook-bench", 0);
        if (m_fd < 0 || ::ftruncate(m_fd, bytes) != 0)
            return;
        map(m_fd);
    }
    explicit SharedTimes(int fd) { map(fd); }
    ~SharedTimes()
    {
        if (m_slots)
            ::munmap(m_slots, bytes);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SharedTimes(const SharedTimes&) = delete;
    SharedTimes& operator=(const SharedTimes&) = delete;

    bool valid() const { return m_slots != nullptr; }
    int fd() const { return m_fd; }
    std::atomic<qint64>& connectedAt(int seq) { return m_slots[seq]; }
    std::atomic<qint64>& closedAt(int seq) { return m_slots[total + seq]; }
    std::atomic<qint64>& sent() { return m_slots[2 * total]; }

private:
    static constexpr std::size_t bytes = sizeof(std::atomic<qint64>) * (2 * total + 1);
    void map(int fd)
    {
        void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory != MAP_FAILED)
            m_slots = static_cast<std::atomic<qint64>*>(memory);
    }
    int m_fd = -1;
    std::atomic<qint64>* m_slots = nullptr;
};

// The clients' process: 64 threads sending to `path`.
int runClients(const QString& path, int fd)
{
    SharedTimes times(fd);
    if (!times.valid())
        return 1;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            for (int i = 0; i < eventsPerClient; ++i) {
                const int seq = c * eventsPerClient + i;
                const QByteArray event = QByteArray(R"({"pomarel":"qwen","event":"Stop","payload":{"seq":)")
                    + QByteArray::number(seq) + "}}";
                times.connectedAt(seq) = nowNanoseconds();
                pomarel::test::HookServerClient client(path);
                if (client.send(event)) {
                    ++times.sent();
                    client.readAll(); // until the server closes
                    times.closedAt(seq) = nowNanoseconds();
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return 0;
}

pid_t spawnSelf(const QByteArrayList& arguments)
{
    const QByteArray self = QCoreApplication::applicationFilePath().toLocal8Bit();
    std::vector<char*> argv {const_cast<char*>(self.constData())};
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, self.constData(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return child;
}

struct Figures {
    double eventsPerSecond = 0;
    int handled = 0;
    int lost = 0;
    double p50 = 0; // microseconds
    double p99 = 0;
    double cpuPerEvent = 0; // microseconds of the server's CPU
};

// The clients' figures of one finished round.
Figures figuresOf(SharedTimes& times, int handled, double cpuMicroseconds)
{
    std::vector<double> latencies;
    latencies.reserve(total);
    qint64 first = std::numeric_limits<qint64>::max();
    qint64 last = 0;
    for (int seq = 0; seq < total; ++seq) {
        const qint64 closed = times.closedAt(seq).load();
        if (closed == 0)
            continue;
        const qint64 connected = times.connectedAt(seq).load();
        first = std::min(first, connected);
        last = std::max(last, closed);
        latencies.push_back(double(closed - connected) / 1000.0);
    }
    Figures figures;
    if (latencies.empty())
        return figures;
    std::sort(latencies.begin(), latencies.end());
    const auto percentile
        = [&](double p) { return latencies[std::min(latencies.size() - 1, std::size_t(p * double(latencies.size())))]; };
    figures.eventsPerSecond = double(handled) / (double(last - first) / 1e9);
    figures.handled = handled;
    figures.lost = int(times.sent().load()) - handled;
    figures.p50 = percentile(0.50);
    figures.p99 = percentile(0.99);
    figures.cpuPerEvent = handled > 0 ? cpuMicroseconds / handled : 0;
    return figures;
}

double ownCpuMicroseconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Nanoseconds a process has run on a CPU, from the scheduler's own count.
double cpuMicrosecondsOf(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split(' ').value(0).toDouble() / 1000.0;
}

// The C server, running for the whole benchmark.
class Anchor {
public:
    explicit Anchor(const QString& path)
        : m_path(path)
    {
        const QByteArray program
            = (QCoreApplication::applicationDirPath() + QStringLiteral("/hook_epoll_anchor")).toLocal8Bit();
        const QByteArray socket = path.toLocal8Bit();
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(socket.constData()), nullptr};
        if (posix_spawn(&m_pid, program.constData(), &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_out = ::fdopen(out[0], "r");
        char line[64] = {};
        if (m_pid < 0 || !m_out || !std::fgets(line, sizeof line, m_out) || std::strcmp(line, "ready\n") != 0)
            stop();
    }
    ~Anchor() { stop(); }
    Anchor(const Anchor&) = delete;
    Anchor& operator=(const Anchor&) = delete;

    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    const QString& path() const { return m_path; }
    // The requests it read whole since it started.
    long stop()
    {
        long handled = 0;
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            char line[64] = {};
            if (m_out && std::fgets(line, sizeof line, m_out))
                handled = std::atol(line);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_out)
            std::fclose(m_out);
        m_out = nullptr;
        return handled;
    }

private:
    QString m_path;
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
};

// Runs the clients against `path` and waits for them on the main thread's
// event loop, so that queued handler calls run meanwhile. False when the
// clients could not be started.
bool runClientsAgainst(const QString& path, SharedTimes& times)
{
    const pid_t child = spawnSelf({clientsFlag, path.toLocal8Bit(), QByteArray::number(times.fd())});
    if (child < 0)
        return false;
    QEventLoop waiting;
    std::thread reaper([child, &waiting] {
        ::waitpid(child, nullptr, 0);
        QMetaObject::invokeMethod(&waiting, &QEventLoop::quit, Qt::QueuedConnection);
    });
    waiting.exec();
    reaper.join();
    // Handler calls still queued for events the clients saw closed.
    QCoreApplication::processEvents();
    return true;
}

double snapshotMilliseconds()
{
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const Clock::time_point started = Clock::now();
        benchmark::DoNotOptimize(ProcessTable::snapshot().entries.size());
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void hookEvents(benchmark::State& state)
{
    bench::SleeperPool sleepers;
    sleepers.resize(std::size_t(state.range(0)));
    QTemporaryDir folder;
    QSettings defaults(folder.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    AppSettings settings(&defaults);
    PortMonitor::Environment environment = PortMonitor::Environment::live();
    environment.panelWindowOnScreen = [] { return false; };
    PortMonitor monitor(settings, UsageHistoryStore(folder.filePath(QStringLiteral("history"))), environment);
    // The agent: the topmost ancestor of this process, the clients' parent.
    const QList<ProcessKey> chain = ProcessTable::chainOf(::getpid()).links;
    AgentRow agent;
    agent.pid = chain.constLast().pid;
    agent.startSec = chain.constLast().startSec;
    agent.kind = AgentKind::qwen;
    monitor.setAgents({agent});

    QObject mainThread;
    int handled = 0;
    HookConnection::Handlers handlers;
    handlers.agent = [&](AgentHookEvent event, std::shared_ptr<HookReplying> connection) {
        ++handled;
        monitor.handleAgentHook(event, connection);
    };
    HookServer program(folder.filePath(QStringLiteral("program/hooks.sock")), handlers, &mainThread);
    if (const auto error = program.start()) {
        state.SkipWithError(qPrintable(error->reason));
        return;
    }
    Anchor anchor(folder.filePath(QStringLiteral("anchor.sock")));
    if (!anchor.running()) {
        state.SkipWithError("hook_epoll_anchor could not be started beside this program");
        return;
    }

    const auto programRound = [&]() -> std::optional<Figures> {
        SharedTimes times;
        handled = 0;
        const double cpu = ownCpuMicroseconds();
        if (!times.valid() || !runClientsAgainst(program.path(), times))
            return std::nullopt;
        // The clients' own process is not this one: what this process spent
        // is the server's (its thread and the main thread's handling).
        return figuresOf(times, handled, ownCpuMicroseconds() - cpu);
    };
    long anchorHandled = 0;
    const auto anchorRound = [&]() -> std::optional<Figures> {
        SharedTimes times;
        const double cpu = cpuMicrosecondsOf(anchor.pid());
        if (!times.valid() || !runClientsAgainst(anchor.path(), times))
            return std::nullopt;
        // The anchor counts only in the end; the clients count what closed.
        int closed = 0;
        for (int seq = 0; seq < total; ++seq)
            closed += times.closedAt(seq).load() != 0 ? 1 : 0;
        anchorHandled += closed;
        return figuresOf(times, closed, cpuMicrosecondsOf(anchor.pid()) - cpu);
    };

    std::vector<Figures> programFigures;
    std::vector<Figures> anchorFigures;
    int iteration = 0;
    for (auto _ : state) {
        // Turn about, so that whatever else the machine does hits both alike.
        std::optional<Figures> before;
        if (iteration % 2 == 0)
            before = anchorRound();
        const std::optional<Figures> real = programRound();
        if (iteration % 2 == 1)
            before = anchorRound();
        ++iteration;
        if (!real || !before) {
            state.SkipWithError("the clients could not be started");
            return;
        }
        programFigures.push_back(*real);
        anchorFigures.push_back(*before);
        state.SetIterationTime(total / real->eventsPerSecond);
    }
    program.stop();
    // Events the clients saw closed but the anchor never read whole count as lost.
    const long anchorLost = anchorHandled - anchor.stop();

    const auto medianOf = [](const std::vector<Figures>& rounds, double Figures::*field) {
        std::vector<double> values;
        for (const Figures& each : rounds)
            values.push_back(each.*field);
        return median(values);
    };
    const auto worstOf = [](const std::vector<Figures>& rounds, double Figures::*field) {
        double worst = 0;
        for (const Figures& each : rounds)
            worst = std::max(worst, each.*field);
        return worst;
    };
    int lost = 0;
    for (const Figures& each : programFigures)
        lost += each.lost;
    const double rate = medianOf(programFigures, &Figures::eventsPerSecond);
    const double anchorRate = medianOf(anchorFigures, &Figures::eventsPerSecond);
    const double p99 = worstOf(programFigures, &Figures::p99);
    const double anchorP99 = worstOf(anchorFigures, &Figures::p99);
    const double cpu = medianOf(programFigures, &Figures::cpuPerEvent);
    const double anchorCpu = medianOf(anchorFigures, &Figures::cpuPerEvent);
    const auto processes = double(ProcessTable::snapshot().entries.size());
    state.counters["processes"] = processes;
    state.counters["chain_links"] = double(chain.size());
    // Rates and CPU are medians of the rounds, latencies the worst round's.
    state.counters["events_per_s"] = rate;
    state.counters["anchor_events_per_s"] = anchorRate;
    state.counters["vs_anchor"] = rate / anchorRate;
    state.counters["lost"] = lost;
    state.counters["anchor_lost"] = double(anchorLost);
    state.counters["p50_us"] = worstOf(programFigures, &Figures::p50);
    state.counters["p99_us"] = p99;
    state.counters["anchor_p99_us"] = anchorP99;
    state.counters["cpu_us_per_event"] = cpu;
    state.counters["anchor_cpu_us_per_event"] = anchorCpu;
    state.counters["snapshot_ms"] = snapshotMilliseconds();
    std::printf("hook events, %d clients, %.0f processes: %.0f events/s, p99 %.1f ms, %.0f us CPU an event; %.2fx "
                "the C epoll anchor (%.0f events/s, p99 %.1f ms, %.0f us CPU an event)\n",
        clients, processes, rate, p99 / 1000.0, cpu, rate / anchorRate, anchorRate, anchorP99 / 1000.0, anchorCpu);
    std::fflush(stdout);
}

BENCHMARK(hookEvents)
    ->ArgName("extra")
    ->Arg(0)
    ->Arg(2000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], clientsFlag) == 0)
        return runClients(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    return pomarel::bench::runWithQt(argc, argv);
}
