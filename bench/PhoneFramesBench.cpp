// Sealing and opening phone frames against a bare loop of the system's
// ChaCha20-Poly1305 on the same sizes in the same run (the goal: at least
// 0.8 of its speed), and one durable save of the frame counters.
#include "RecordingReporter.h"
#include "Services/Phone/DefaultPairingStore.h"
#include "Shared/FrameCodec.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <openssl/evp.h>

using namespace pomarel;

namespace {

// Times FrameCodec's sealing and opening against direct EVP calls that do the same cipher work
// with the same pair's keys and the same sizes. The bare cases prepare key, nonce, additional data
// and output buffer before their loops, so the gap between two peers is what the codec adds around
// the cipher. The reporter gathers the times during the run, and printSummary then looks them up
// by benchmark name, so it has to come last. CountersSave has no bare peer.
const QString pairID = QStringLiteral("pair_0123456789abcdef");

const PairKeys& keys()
{
    // fromRaw has to accept these 128 bytes, since its result is dereferenced directly. Made once,
    // so building the keys is not part of each pass.
    static const PairKeys made = *PairKeys::fromRaw(QByteArray(128, 'k'));
    return made;
}

// The cipher fetched once, so the bare loop pays no lookup per operation.
const EVP_CIPHER* cipher()
{
    // The one reference is held until the process ends, and both bare functions initialise their
    // contexts from it.
    static EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    return fetched;
}

// What a frame takes without anything of ours around it: one ChaCha20-Poly1305
// operation with the platform's interface, the header as additional data.
bool bareSeal(const QByteArray& key, const QByteArray& nonce, const QByteArray& aad, const QByteArray& in,
              QByteArray& out)
{
    // A context is allocated and freed for each operation, so that cost is part of the bare
    // figure.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int length = 0;
    // The caller must have sized out to in.size() + 16 already: 200 bytes of input fill bytes 0 to
    // 199, and the tag goes to 200 to 215.
    auto* data = reinterpret_cast<unsigned char*>(out.data());
    // The order is fixed by the EVP interface: the additional data goes in first, through an
    // update with a null output, then the text, and the tag can be read only after the final call.
    // The chain stops at the first step that fails, and the context is still freed below.
    bool ok = EVP_EncryptInit_ex2(ctx, cipher(), reinterpret_cast<const unsigned char*>(key.data()),
                                  reinterpret_cast<const unsigned char*>(nonce.data()), nullptr)
            == 1
        && EVP_EncryptUpdate(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()), int(aad.size()))
            == 1
        && EVP_EncryptUpdate(ctx, data, &length, reinterpret_cast<const unsigned char*>(in.data()), int(in.size())) == 1
        && EVP_EncryptFinal_ex(ctx, data + length, &length) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, data + in.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

bool bareOpen(const QByteArray& key, const QByteArray& nonce, const QByteArray& aad, const QByteArray& sealed,
              QByteArray& out)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int length = 0;
    const int size = int(sealed.size() - 16);
    // The tag gets an array of its own because EVP_CIPHER_CTX_ctrl takes a non-const pointer,
    // while sealed is const.
    QByteArray tag = sealed.right(16);
    auto* data = reinterpret_cast<unsigned char*>(out.data());
    // The tag has to be set before the final call, which is the step that checks it. On a mismatch
    // ok is false, although the update has already written bytes to out.
    bool ok = EVP_DecryptInit_ex2(ctx, cipher(), reinterpret_cast<const unsigned char*>(key.data()),
                                  reinterpret_cast<const unsigned char*>(nonce.data()), nullptr)
            == 1
        && EVP_DecryptUpdate(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()), int(aad.size()))
            == 1
        && EVP_DecryptUpdate(ctx, data, &length, reinterpret_cast<const unsigned char*>(sealed.data()), size) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) == 1
        && EVP_DecryptFinal_ex(ctx, data + length, &length) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

void setFigures(benchmark::State& state, qsizetype size)
{
    // Counts plaintext only, without header or tag, so the bytes per second of a codec case and
    // its bare peer compare directly.
    state.SetBytesProcessed(state.iterations() * size);
    state.SetItemsProcessed(state.iterations());
}

void Seal(benchmark::State& state)
{
    const QByteArray plaintext(state.range(0), 'p');
    // Raised before use, so the first frame carries 1 and each later one a new number. BareSeal
    // stays at counter 1, with its header and nonce built once.
    quint64 counter = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(FrameCodec::seal(plaintext, FrameChannel::macToPhone, ++counter, keys(), pairID));
    setFigures(state, plaintext.size());
}

void BareSeal(benchmark::State& state)
{
    const QByteArray plaintext(state.range(0), 'p');
    const QByteArray key = keys().macToPhone().toByteArray();
    const QByteArray aad = pairID.toUtf8() + FrameCodec::header(FrameChannel::macToPhone, 1);
    const QByteArray nonce = FrameCodec::nonce(FrameChannel::macToPhone, 1);
    // May start uninitialised because a successful bareSeal writes all of it: 216 bytes for 200 of
    // plaintext. Reusing it keeps allocation of the output out of the bare loop.
    QByteArray out(plaintext.size() + 16, Qt::Uninitialized);
    for (auto _ : state) {
        if (!bareSeal(key, nonce, aad, plaintext, out))
            state.SkipWithError("the platform did not seal");
        benchmark::DoNotOptimize(out.data());
    }
    setFigures(state, plaintext.size());
}

void Open(benchmark::State& state)
{
    const QByteArray frame = *FrameCodec::seal(QByteArray(state.range(0), 'p'), FrameChannel::phoneToMac, 1, keys(), pairID);
    for (auto _ : state) {
        // Starts anew on each pass, so that opening the same frame with counter 1 never depends on
        // what the previous pass left.
        FrameCodec::LastSeen lastSeen;
        auto opened = FrameCodec::open(frame, keys(), pairID, {FrameChannel::phoneToMac}, lastSeen);
        if (!std::holds_alternative<FrameCodec::Opened>(opened))
            state.SkipWithError("the frame did not open");
        benchmark::DoNotOptimize(opened);
    }
    setFigures(state, state.range(0));
}

void BareOpen(benchmark::State& state)
{
    const QByteArray frame = *FrameCodec::seal(QByteArray(state.range(0), 'p'), FrameChannel::phoneToMac, 1, keys(), pairID);
    const QByteArray key = keys().phoneToMac().toByteArray();
    // The first 10 bytes of a frame are its header, authenticated after the pair id; the rest is
    // ciphertext and tag. For 200 bytes of plaintext the frame has 226, and bareOpen gets 216. If
    // the header length changes, both 10s here must follow.
    const QByteArray aad = pairID.toUtf8() + frame.first(10);
    const QByteArray nonce = FrameCodec::nonce(FrameChannel::phoneToMac, 1);
    const QByteArray sealed = frame.sliced(10);
    QByteArray out(state.range(0), Qt::Uninitialized);
    for (auto _ : state) {
        if (!bareOpen(key, nonce, aad, sealed, out))
            state.SkipWithError("the platform did not open");
        benchmark::DoNotOptimize(out.data());
    }
    setFigures(state, state.range(0));
}

// Each figure right beside its bare peer, so a change of load between them
// counts little.
BENCHMARK(Seal)->Arg(200);
BENCHMARK(BareSeal)->Arg(200);
BENCHMARK(Seal)->Arg(2048);
BENCHMARK(BareSeal)->Arg(2048);
// With the 10-byte header and the 16-byte tag, 16358 bytes of plaintext make a frame of exactly
// 16384 bytes.
BENCHMARK(Seal)->Arg(16358);
BENCHMARK(BareSeal)->Arg(16358);
BENCHMARK(Open)->Arg(200);
BENCHMARK(BareOpen)->Arg(200);
BENCHMARK(Open)->Arg(2048);
BENCHMARK(BareOpen)->Arg(2048);
BENCHMARK(Open)->Arg(16358);
BENCHMARK(BareOpen)->Arg(16358);

// One save of the counters as it happens before a new block of 256 frames:
// written, flushed, renamed, and the folder flushed.
void CountersSave(benchmark::State& state)
{
    QTemporaryDir dir;
    DefaultPairingStore store({QStringLiteral("bench"), QStringLiteral("bench"), true},
                              dir.filePath(QStringLiteral("Pomarel/mobile-counters.json")));
    FrameCounters counters {{{0, 256}, {2, 256}}, {{1, 41}}, {}};
    for (auto _ : state) {
        // Makes each save differ from the one before: the first pass stores 512, the second 768.
        counters.sent[0] += 256;
        if (!store.saveCounters(counters))
            state.SkipWithError("the counters were not saved");
    }
}
BENCHMARK(CountersSave)->Unit(benchmark::kMillisecond);

void printSummary(const std::map<std::string, double>& ns)
{
    std::printf("\nSpeed against the bare ChaCha20-Poly1305 loop (goal at least 0.80):\n");
    for (const char* size : {"200", "2048", "16358"}) {
        for (const char* kind : {"Seal", "Open"}) {
            // The keys must match the names the library makes from function and argument, such as
            // "Seal/200" and "BareSeal/200". An option that extends the name, such as UseRealTime,
            // would make the pair drop out of the summary.
            const auto ours = ns.find(std::string(kind) + "/" + size);
            const auto bare = ns.find(std::string("Bare") + kind + "/" + size);
            // Times are turned into speed by dividing bare by ours: 80 ns bare against 100 ns ours
            // prints 0.80. A pair with a missing half, as after a filtered run, is left out.
            if (ours != ns.end() && bare != ns.end() && ours->second > 0)
                std::printf("  %s %6s bytes   %.2f\n", kind, size, bare->second / ours->second);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    pomarel::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printSummary(reporter.nanoseconds);
    return 0;
}
