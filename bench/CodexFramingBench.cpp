// The Codex link's frame reader against a bare read loop, on the same kind of
// socket in the same run. A writer thread upgrades a Unix-socket connection
// and then writes one stream of text frames: 1,000 messages of 64 KiB, or
// 100,000 messages of 100 bytes. Two readers take turns every round:
//
//  - bare: a thread that reads the same stream with recv into one 64 KiB
//    buffer until every byte is there (the anchor);
//  - framing: CodexSocket on its reactor, decoding every frame and handing
//    every message to a handler that counts it.
//
// Reports each reader's throughput, the framing reader's as a share of the
// bare one (the goal is 0.7 or more), and its cost per message, which must
// stay flat from few large messages to many small ones.
#include "QtBenchmarkMain.h"
#include "Services/Codex/CodexSocket.h"
#include "Services/Codex/WebSocketFrame.h"
#include "Support/WebSocketPeer.h"

#include <QTemporaryDir>
#include <atomic>
#include <benchmark/benchmark.h>
#include <condition_variable>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace pomarel;
using Clock = std::chrono::steady_clock;

namespace {

QByteArray stream(int messages, qsizetype size)
{
    const QByteArray one = test::WebSocketPeer::frame(1, QByteArray(size, 'm'));
    QByteArray bytes;
    bytes.reserve(one.size() * messages);
    for (int i = 0; i < messages; ++i)
        bytes.append(one);
    return bytes;
}

// Seconds for a bare thread to read all of `bytes` from a socket pair.
double bareSeconds(const QByteArray& bytes)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    const auto start = Clock::now();
    std::thread writer([&] {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(pair[0], bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += n;
        }
    });
    std::vector<char> buffer(65536);
    qsizetype read = 0;
    while (read < bytes.size()) {
        const ssize_t n = ::recv(pair[1], buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        read += n;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    ::close(pair[0]);
    ::close(pair[1]);
    return seconds;
}

// Seconds from the first byte written until the framing reader has handed
// over `messages` messages.
double framingSeconds(const std::shared_ptr<EpollReactor>& reactor, const QByteArray& bytes, int messages)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s"));
    test::WebSocketPeer peer(path);
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<int> counted = 0;
    bool ended = false;
    std::shared_ptr<CodexSocket> socket;
    CodexSocket::open(
        reactor, path,
        {[&](QByteArrayView) {
             if (++counted == messages) {
                 std::lock_guard guard(lock);
                 changed.notify_all();
             }
         },
            [&] {
                std::lock_guard guard(lock);
                ended = true;
                changed.notify_all();
            }},
        [&](std::shared_ptr<CodexSocket> opened, std::optional<CodexSocket::Failure>) {
            std::lock_guard guard(lock);
            socket = std::move(opened);
            changed.notify_all();
        });
    if (!peer.acceptAndUpgrade())
        return 0;
    {
        std::unique_lock guard(lock);
        if (!changed.wait_for(guard, std::chrono::seconds(10), [&] { return socket != nullptr; }))
            return 0;
    }
    const auto start = Clock::now();
    peer.write(bytes);
    double seconds = 0;
    {
        std::unique_lock guard(lock);
        changed.wait_for(guard, std::chrono::seconds(60), [&] { return counted == messages; });
        seconds = counted == messages ? std::chrono::duration<double>(Clock::now() - start).count() : 0;
    }
    socket->close();
    std::unique_lock guard(lock);
    changed.wait_for(guard, std::chrono::seconds(10), [&] { return ended; });
    return seconds;
}

void framingAgainstBare(benchmark::State& state)
{
    const int messages = int(state.range(0));
    const qsizetype size = state.range(1);
    const QByteArray bytes = stream(messages, size);
    const auto reactor = std::make_shared<EpollReactor>("codex-bench");
    double bare = 0;
    double framing = 0;
    int rounds = 0;
    for (auto _ : state) {
        const double b = bareSeconds(bytes);
        const double f = framingSeconds(reactor, bytes, messages);
        if (b <= 0 || f <= 0) {
            state.SkipWithError("a reader did not finish");
            return;
        }
        bare += b;
        framing += f;
        ++rounds;
        state.SetIterationTime(f);
    }
    const double megabytes = double(bytes.size()) / 1e6;
    state.counters["bare_MBps"] = megabytes * rounds / bare;
    state.counters["framing_MBps"] = megabytes * rounds / framing;
    state.counters["ratio"] = bare / framing;
    state.counters["ns_per_message"] = framing / rounds / messages * 1e9;
}

} // namespace

BENCHMARK(framingAgainstBare)
    ->Args({1000, 64 * 1024})
    ->Args({100000, 100})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

int main(int argc, char** argv)
{
    return pomarel::bench::runWithQt(argc, argv);
}
