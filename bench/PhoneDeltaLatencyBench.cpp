// How long a line appended to a followed Claude Code transcript takes to
// reach the paired phone as a `delta`: through the real bridge, the loopback
// relay and the phone's opening of the sealed frame, with the phone's
// handlers installed as the application installs them. The agent is a
// stand-in Claude Code process (a script named "claude") whose session file
// and transcript the bench writes, so the figure is the program's own and
// not the CLI's. Anchor, in the same run and for the very same appends: a
// bare QFileSystemWatcher (inotify) on the transcript, the least any watcher
// could take. The conversation polls every tick (100 ms), so the goal is
// p50 within one tick + 20 ms and p99 within two ticks. Appends come at
// random moments, so they fall anywhere in the poll's cycle.

#include "Services/Phone/MobileBridge.h"
#include "Services/Phone/PhoneHandlers.h"
#include "Shared/FrameCodec.h"
#include "Support/PhoneBridgeFixture.h"
#include "Support/SpawnedGroup.h"

#include "LatencyFigures.h"
#include "QtBenchmarkMain.h"

#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

using namespace pomarel;
using Clock = std::chrono::steady_clock;
using pomarel::bench::ms;
using pomarel::bench::percentile;

namespace {

constexpr int appends = 150;
constexpr double tickMs = 100;
const QString sessionId = QStringLiteral("7d2f0c1e-5b7a-4c1e-9a3d-2f8e6b1c0a55");

// Runs the event loop for `duration`.
void idle(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

QByteArray assistantLine(int n)
{
    return QStringLiteral(R"({"type":"assistant","uuid":"0b4e3c2a-0000-4000-8000-%1","sessionId":"%2",)"
                          R"("timestamp":"2026-03-04T05:06:07.890Z","message":{"role":"assistant","content":)"
                          R"([{"type":"text","text":"Reply %3"}]}})"
                          "\n")
        .arg(n, 12, 10, QLatin1Char('0'))
        .arg(sessionId)
        .arg(n)
        .toUtf8();
}

void AppendToDelta(benchmark::State& state)
{
    test::PhoneBridgeFixture phone;
    test::TempHome& home = phone.ports.home;
    const QString work = home.file(QStringLiteral("orchard"));
    home.write(QStringLiteral("orchard/README"), "stand-in project\n");
    home.write(QStringLiteral("bin/claude"), "#!/bin/sh\ncd \"$1\" || exit 1\nsleep 600 &\nwait\n");
    QFile::setPermissions(home.file(QStringLiteral("bin/claude")), QFile::ReadOwner | QFile::ExeOwner);
    test::SpawnedGroup claude({home.file(QStringLiteral("bin/claude")), work});
    if (!claude.started()) {
        state.SkipWithError("the stand-in agent did not start");
        return;
    }
    home.write(QStringLiteral(".claude/sessions/%1.json").arg(claude.pid()),
        QStringLiteral(R"({"pid":%1,"sessionId":"%2","status":"idle","kind":"interactive","cwd":"%3"})")
            .arg(claude.pid())
            .arg(sessionId, work)
            .toUtf8());
    const QString transcript = home.file(QStringLiteral(".claude/projects/-orchard/%1.jsonl").arg(sessionId));
    home.write(QStringLiteral(".claude/projects/-orchard/%1.jsonl").arg(sessionId),
        QStringLiteral(R"({"type":"user","uuid":"0b4e3c2a-ffff-4000-8000-000000000000","sessionId":"%1",)"
                       R"("timestamp":"2026-03-04T05:06:00.000Z","message":{"role":"user","content":"Plant the trees"}})"
                       "\n")
            .arg(sessionId)
            .toUtf8());

    // A pass lists the agent with its session.
    std::optional<AgentRow> row;
    for (int attempt = 0; attempt < 100 && !(row && row->claudeSessionId()); ++attempt) {
        const QFuture<void> pass = phone.ports.monitor->refresh();
        while (!pass.isFinished())
            idle(std::chrono::milliseconds(10));
        for (const AgentRow& listed : phone.ports.monitor->agents()) {
            if (listed.pid == claude.pid())
                row = listed;
        }
    }
    if (!row || !row->claudeSessionId()) {
        state.SkipWithError("the stand-in agent is not listed with its session");
        return;
    }

    phone.ports.settings.setMobileChatEnabled(true);
    phone.storePairing();
    phone.connected();
    PhoneHandlers::install(*phone.bridge, *phone.ports.monitor, phone.ports.settings);
    const QString agentId = phone.bridge->agentIds().id(row->member());

    // The phone opens every frame the bridge sends, as it comes.
    FrameCodec::LastSeen seen;
    std::function<void(const RelayMessage&)> arrived = [](const RelayMessage&) {};
    phone.relay.onBinary = [&](test::LoopbackRelay::Socket&, const QByteArray& frame) {
        auto opened
            = FrameCodec::open(frame, phone.record->keys, phone.record->pairID, {FrameChannel::macToPhone}, seen);
        if (const auto* good = std::get_if<FrameCodec::Opened>(&opened)) {
            if (const std::optional<RelayMessage> message = RelayMessage::decode(good->plaintext))
                arrived(*message);
        }
    };
    {
        QEventLoop loop;
        bool loaded = false;
        arrived = [&](const RelayMessage& message) {
            if (const auto* history = message.get<RelayMessage::History>(); history && history->done) {
                loaded = !history->error;
                loop.quit();
            }
        };
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        phone.phoneSends(RelayMessage::Subscribe {agentId, std::nullopt, std::nullopt, 0});
        loop.exec();
        if (!loaded) {
            state.SkipWithError("the conversation did not load");
            return;
        }
    }

    QFileSystemWatcher watcher({transcript});
    const int fd = ::open(QFile::encodeName(transcript).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pause(0, int(tickMs));
    std::vector<double> delta;
    std::vector<double> watch;
    int lost = 0;
    for (auto _ : state) {
        for (int n = 1; n <= appends; ++n) {
            idle(std::chrono::milliseconds(pause(random)));
            const QString text = QStringLiteral("Reply %1").arg(n);
            QEventLoop loop;
            std::optional<Clock::time_point> watched;
            std::optional<Clock::time_point> delivered;
            const auto connection = QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &loop, [&] {
                if (!watched)
                    watched = Clock::now();
            });
            arrived = [&](const RelayMessage& message) {
                const auto* body = message.get<RelayMessage::Delta>();
                if (!body || delivered)
                    return;
                for (const RelayMessage::Entry& entry : body->entries) {
                    if (entry.text == text) {
                        delivered = Clock::now();
                        loop.quit();
                    }
                }
            };
            QTimer::singleShot(2000, &loop, &QEventLoop::quit);
            const QByteArray line = assistantLine(n);
            const Clock::time_point appended = Clock::now();
            if (::write(fd, line.constData(), size_t(line.size())) != line.size())
                break;
            loop.exec();
            QObject::disconnect(connection);
            if (!delivered) {
                ++lost;
                continue;
            }
            delta.push_back(ms(*delivered - appended));
            if (watched)
                watch.push_back(ms(*watched - appended));
        }
    }
    ::close(fd);
    arrived = [](const RelayMessage&) {};

    const double p50 = percentile(delta, 50);
    const double p99 = percentile(delta, 99);
    state.counters["p50ms"] = p50;
    state.counters["p99ms"] = p99;
    state.counters["watch_p50ms"] = percentile(watch, 50);
    state.counters["watch_p99ms"] = percentile(watch, 99);
    state.counters["lost"] = lost;
    std::printf("append to delta: p50 %.1f ms (goal at most %.0f), p99 %.1f ms (goal at most %.0f); "
                "bare inotify watch: p50 %.2f ms, p99 %.2f ms; %zu appends, %d lost\n",
        p50, tickMs + 20, p99, 2 * tickMs, percentile(watch, 50), percentile(watch, 99), delta.size(), lost);
}

BENCHMARK(AppendToDelta)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    return pomarel::bench::runWithQt(argc, argv);
}
