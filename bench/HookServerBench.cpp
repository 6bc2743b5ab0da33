// The hook socket under load: 64 client threads in a process of their own (a
// child of this one, as hooks are children of their agents), each sending
// agent events one connection after another as agents' hooks do (connect,
// write the event, wait for the server to close). Two servers take turns in
// every round:
//
//  - bare: a counting handler on the main thread that closes the connection,
//    the socket layer alone (the anchor);
//  - monitor: the application's real path, PortMonitor::handleAgentHook, with
//    an agent row for the topmost ancestor of this process, so that each
//    event's sender chain is read from /proc all the way up (the clients'
//    process, this one, and this one's ancestors) before the event is applied
//    to the event centre and its connection closed.
//
// Both run at the machine's own process count and with 2,000 extra sleeping
// processes, which must not change the monitor's figures. Reports events per
// second, events lost (sent but never finished), the latency from the
// client's connect to the end of the handling, the monitor's rate as a share
// of the bare one, and what one whole process-table snapshot costs at that
// process count (the price every event once paid).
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
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstring>
#include <spawn.h>
#include <sys/mman.h>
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
// connection was made (the monotonic clock is the same in both), and after
// them the number of events sent.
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
    std::atomic<qint64>& sent() { return m_slots[total]; }

private:
    static constexpr std::size_t bytes = sizeof(std::atomic<qint64>) * (total + 1);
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
                times.connectedAt(seq) = nowNanoseconds();
                test::HookServerClient client(path);
                const QByteArray event = QByteArray(R"({"pomarel":"qwen","event":"Stop","payload":{"seq":)")
                    + QByteArray::number(seq) + "}}";
                if (client.send(event)) {
                    ++times.sent();
                    client.readAll(); // until the server closes
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return 0;
}

// One round of the clients against one socket; `finished(seq)` is called on
// the main thread when the handling of event `seq` has ended.
class Round {
public:
    void finished(int seq)
    {
        if (!m_times || seq < 0 || seq >= total)
            return;
        m_latencyMicroseconds.push_back(double(nowNanoseconds() - m_times->connectedAt(seq).load()) / 1000.0);
        if (++m_counted == total)
            m_waiting.quit();
    }

    struct Figures {
        double eventsPerSecond = 0;
        int lost = 0;
        double p50 = 0;
        double p99 = 0;
        double seconds = 0;
    };

    // Nothing when the clients could not be started.
    std::optional<Figures> run(const QString& path)
    {
        SharedTimes times;
        if (!times.valid())
            return std::nullopt;
        m_times = &times;
        m_latencyMicroseconds.clear();
        m_latencyMicroseconds.reserve(total);
        m_counted = 0;
        QTimer limit; // a safety net: a lost event would otherwise wait forever
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &m_waiting, &QEventLoop::quit);
        const QByteArray self = QCoreApplication::applicationFilePath().toLocal8Bit();
        const QByteArray socket = path.toLocal8Bit();
        const QByteArray fd = QByteArray::number(times.fd());
        char* argv[] = {const_cast<char*>(self.constData()), const_cast<char*>(clientsFlag),
            const_cast<char*>(socket.constData()), const_cast<char*>(fd.constData()), nullptr};
        const Clock::time_point started = Clock::now();
        pid_t child = -1;
        if (posix_spawn(&child, self.constData(), nullptr, nullptr, argv, environ) != 0) {
            m_times = nullptr;
            return std::nullopt;
        }
        limit.start(std::chrono::seconds(60));
        m_waiting.exec();
        limit.stop();
        const Clock::time_point finishedAt = Clock::now();
        ::waitpid(child, nullptr, 0);
        QCoreApplication::processEvents();
        m_times = nullptr;

        std::sort(m_latencyMicroseconds.begin(), m_latencyMicroseconds.end());
        const auto percentile = [&](double p) {
            return m_latencyMicroseconds.empty()
                ? 0.0
                : m_latencyMicroseconds[std::min(
                      m_latencyMicroseconds.size() - 1, std::size_t(p * double(m_latencyMicroseconds.size())))];
        };
        Figures figures;
        figures.seconds = std::chrono::duration<double>(finishedAt - started).count();
        figures.eventsPerSecond = m_counted / figures.seconds;
        figures.lost = int(times.sent().load()) - m_counted;
        figures.p50 = percentile(0.50);
        figures.p99 = percentile(0.99);
        return figures;
    }

private:
    SharedTimes* m_times = nullptr;
    std::vector<double> m_latencyMicroseconds;
    int m_counted = 0;
    QEventLoop m_waiting;
};

int sequenceOf(const AgentHookEvent& event)
{
    return int(event.payload[u"seq"].value_or(JSONValue()).intValue().value_or(-1));
}

// The connection as the monitor gets it: its close (the monitor's last step
// for an event it attributed) marks the end of the handling.
class Finishing final : public HookReplying {
public:
    Finishing(std::shared_ptr<HookReplying> inner, std::function<void()> done)
        : m_inner(std::move(inner))
        , m_done(std::move(done))
    { }
    QFuture<bool> respond(std::optional<QByteArray> reply) override
    {
        if (std::function<void()> done = std::exchange(m_done, nullptr))
            done();
        return m_inner->respond(std::move(reply));
    }
    void onGone(std::function<void()> handler) override { m_inner->onGone(std::move(handler)); }
    using HookReplying::onGone;
    QFuture<bool> deliver(QByteArray reply) override { return m_inner->deliver(std::move(reply)); }

private:
    std::shared_ptr<HookReplying> m_inner;
    std::function<void()> m_done;
};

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
    Round round;
    HookConnection::Handlers bareHandlers;
    bareHandlers.agent = [&](AgentHookEvent event, std::shared_ptr<HookReplying> connection) {
        round.finished(sequenceOf(event));
        connection->respond(std::nullopt);
    };
    HookConnection::Handlers monitorHandlers;
    monitorHandlers.agent = [&](AgentHookEvent event, std::shared_ptr<HookReplying> connection) {
        const int seq = sequenceOf(event);
        monitor.handleAgentHook(
            event, std::make_shared<Finishing>(std::move(connection), [&round, seq] { round.finished(seq); }));
    };
    HookServer bare(folder.filePath(QStringLiteral("bare/hooks.sock")), bareHandlers, &mainThread);
    HookServer monitored(folder.filePath(QStringLiteral("monitor/hooks.sock")), monitorHandlers, &mainThread);
    for (HookServer* server : {&bare, &monitored}) {
        if (const auto error = server->start()) {
            state.SkipWithError(qPrintable(error->reason));
            return;
        }
    }

    std::vector<double> bareRates;
    std::vector<double> rates;
    double worstP50 = 0;
    double worstP99 = 0;
    int lost = 0;
    int iteration = 0;
    for (auto _ : state) {
        // Turn about, so that whatever else the machine does hits both alike.
        std::optional<Round::Figures> bareFigures;
        if (iteration % 2 == 0)
            bareFigures = round.run(bare.path());
        const std::optional<Round::Figures> real = round.run(monitored.path());
        if (iteration % 2 == 1)
            bareFigures = round.run(bare.path());
        ++iteration;
        if (!real || !bareFigures) {
            state.SkipWithError("the clients could not be started");
            return;
        }
        rates.push_back(real->eventsPerSecond);
        worstP50 = std::max(worstP50, real->p50);
        worstP99 = std::max(worstP99, real->p99);
        bareRates.push_back(bareFigures->eventsPerSecond);
        lost += real->lost + bareFigures->lost;
        state.SetIterationTime(real->seconds);
    }
    bare.stop();
    monitored.stop();
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double bareRate = median(bareRates);
    const double rate = median(rates);
    state.counters["processes"] = double(ProcessTable::snapshot().entries.size());
    state.counters["chain_links"] = double(chain.size());
    // Rates are medians of the rounds, latencies the worst round's.
    state.counters["events_per_s"] = rate;
    state.counters["bare_events_per_s"] = bareRate;
    state.counters["vs_bare"] = rate / bareRate;
    state.counters["lost"] = lost;
    state.counters["p50_us"] = worstP50;
    state.counters["p99_us"] = worstP99;
    state.counters["snapshot_ms"] = snapshotMilliseconds();
}

BENCHMARK(hookEvents)
    ->ArgName("extra")
    ->Arg(0)
    ->Arg(2000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], clientsFlag) == 0)
        return runClients(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    return pomarel::bench::runWithQt(argc, argv);
}
