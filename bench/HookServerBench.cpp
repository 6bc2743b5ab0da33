// The hook socket under load: 64 client threads, each sending agent events one
// connection after another as agents' hooks do (connect, write the event,
// wait for the server to close). Every event is counted where the monitor
// takes it, on the main thread, which closes the connection as the monitor
// does. Reports events per second, events lost (sent but never counted), and
// the latency from the client's connect to the main-thread handler.
#include "QtBenchmarkMain.h"
#include "Services/Mobile/HookServer.h"
#include "Support/HookServerClient.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <thread>
#include <vector>

using namespace pomarel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int clients = 64;
constexpr int eventsPerClient = 150;

void hookEvents(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Pomarel/hooks.sock"));
    const int total = clients * eventsPerClient;
    std::vector<Clock::time_point> connectedAt(total);
    std::vector<double> latencyMicroseconds;
    latencyMicroseconds.reserve(total);
    int counted = 0;
    QEventLoop waiting;
    QTimer limit; // a safety net: a lost event would otherwise wait forever
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &waiting, &QEventLoop::quit);

    QObject mainThread;
    HookConnection::Handlers handlers;
    handlers.agent = [&](AgentHookEvent event, std::shared_ptr<HookReplying> connection) {
        const auto seq = event.payload[u"seq"].value_or(JSONValue()).intValue();
        if (seq && *seq >= 0 && *seq < total) {
            latencyMicroseconds.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - connectedAt[*seq]).count());
        }
        connection->respond(std::nullopt);
        if (++counted == total)
            waiting.quit();
    };
    HookServer server(path, handlers, &mainThread);
    if (const auto error = server.start()) {
        state.SkipWithError(qPrintable(error->reason));
        return;
    }

    double seconds = 0;
    int sent = 0;
    for (auto _ : state) {
        counted = 0;
        latencyMicroseconds.clear();
        std::atomic<int> sentNow = 0;
        const Clock::time_point started = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                for (int i = 0; i < eventsPerClient; ++i) {
                    const int seq = c * eventsPerClient + i;
                    connectedAt[seq] = Clock::now();
                    test::HookServerClient client(path);
                    const QByteArray event = QByteArray(R"({"pomarel":"qwen","event":"Stop","payload":{"seq":)")
                        + QByteArray::number(seq) + "}}";
                    if (client.send(event)) {
                        ++sentNow;
                        client.readAll(); // until the server closes
                    }
                }
            });
        }
        limit.start(std::chrono::seconds(60));
        waiting.exec();
        limit.stop();
        const Clock::time_point finished = Clock::now();
        for (std::thread& thread : threads)
            thread.join();
        QCoreApplication::processEvents();
        seconds = std::chrono::duration<double>(finished - started).count();
        sent = sentNow;
        state.SetIterationTime(seconds);
    }
    server.stop();

    std::sort(latencyMicroseconds.begin(), latencyMicroseconds.end());
    const auto percentile = [&](double p) {
        return latencyMicroseconds.empty() ? 0.0
                                           : latencyMicroseconds[std::min(latencyMicroseconds.size() - 1,
                                               std::size_t(p * latencyMicroseconds.size()))];
    };
    state.counters["events_per_s"] = counted / seconds;
    state.counters["lost"] = sent - counted;
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
    state.counters["clients"] = clients;
}

BENCHMARK(hookEvents)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return pomarel::bench::runWithQt(argc, argv);
}
