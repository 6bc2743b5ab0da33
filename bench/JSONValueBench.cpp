// Reading and writing hook-sized JSON, and what the completeness pre-check
// saves when a request arrives a few bytes at a time.
#include "Services/Hooks/JSONObjectScanner.h"
#include "Shared/JSONValue.h"

#include <benchmark/benchmark.h>

using namespace pomarel;

namespace {

// A permission request whose tool input holds `size` bytes of text spread
// over nested members.
QByteArray request(qsizetype size)
{
    JSONValue::Array lines;
    for (qsizetype used = 0; used < size; used += 64)
        lines.push_back(JSONValue(QString(56, QChar('x')) + QStringLiteral("/\u00e9\"")));
    const JSONValue value = JSONValue::Object {{"hook_event_name", "PermissionRequest"}, {"session_id", "s"},
        {"tool_name", "Write"}, {"tool_input", JSONValue::Object {{"lines", lines}, {"n", 1.5}}}};
    return *value.encoded();
}

void Parse(benchmark::State& state)
{
    const QByteArray bytes = request(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(JSONValue::parse(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(Parse)->Arg(1 << 10)->Arg(64 << 10)->Arg(256 << 10);

void Encode(benchmark::State& state)
{
    const JSONValue value = *JSONValue::parse(request(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(value.encoded());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Encode)->Arg(1 << 10)->Arg(64 << 10);

// A request arriving in 16-byte pieces: a full parse after every piece
// (quadratic) against feeding the scanner and parsing once at the end.
void PiecewiseReparse(benchmark::State& state)
{
    const QByteArray bytes = request(state.range(0));
    for (auto _ : state) {
        for (qsizetype end = 16; end < bytes.size() + 16; end += 16)
            benchmark::DoNotOptimize(JSONValue::parse(bytes.first(std::min(end, bytes.size()))));
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(PiecewiseReparse)->Arg(4 << 10)->Arg(16 << 10);

void PiecewiseScanThenParse(benchmark::State& state)
{
    const QByteArray bytes = request(state.range(0));
    for (auto _ : state) {
        JSONObjectScanner scanner;
        for (qsizetype at = 0; at < bytes.size(); at += 16) {
            if (scanner.feed(bytes.sliced(at, std::min<qsizetype>(16, bytes.size() - at)))
                == JSONObjectScanner::State::Complete)
                benchmark::DoNotOptimize(JSONValue::parse(bytes));
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(PiecewiseScanThenParse)->Arg(4 << 10)->Arg(16 << 10)->Arg(256 << 10);

} // namespace

BENCHMARK_MAIN();
