// Screen-read asks: each dialog recogniser on realistic screens (80x24 to
// 250x80) and on adversarial ones up to 10,000 lines, beside the split of the
// screen into lines as the linear peer; one scan pass over 50 agents of which
// 5 wait, timed on the main thread's CPU clock; and the pending tool call
// lookup on a transcript whose last lines hold multi-megabyte tool results,
// cold and cached.
#include "QtBenchmarkMain.h"
#include "Services/Asks/AgentScreenDialogs.h"
#include "Services/Asks/PendingToolCalls.h"
#include "Services/Asks/TerminalAsks.h"
#include "Services/Asks/TerminalDialog.h"

#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <ctime>

using namespace pomarel;

namespace {

// Edge of a dialog row in geminiScreen; adversarialScreen spells the same character out in its own
// literals.
const QString box = QStringLiteral("\u2502");

// A realistic Gemini CLI screen `width` columns wide and `height` lines high:
// conversation above, the dialog at the bottom. The other readers are timed
// on it too: a screen that is not theirs is their common case.
QString geminiScreen(int width, int height)
{
    // A row spends four columns on its two edges and the space inside each: at width 80 the text
    // is padded to 76. leftJustified pads but does not cut, so a width too small for the longest
    // text would push the right edge out.
    const int inner = width - 4;
    const auto line = [&](const QString& text) { return box + u' ' + text.leftJustified(inner) + u' ' + box; };
    QStringList dialog {QStringLiteral("\u256D") + QString(width - 2, QChar(0x2500)) + QStringLiteral("\u256E"),
        line(QStringLiteral("?  Shell  npm install left-pad (Install the package)")), line(QString()),
        line(QStringLiteral("Do you want to proceed?")), line(QString()),
        line(QStringLiteral("\u25CF 1. Allow once")), line(QStringLiteral("  2. Allow for this session")),
        line(QStringLiteral("  3. No, suggest changes (esc)")),
        QStringLiteral("\u2570") + QString(width - 2, QChar(0x2500)) + QStringLiteral("\u256F")};
    QStringList screen;
    // Fills up to `height` above the nine dialog rows: 15 lines for a height of 24. A height under
    // nine adds nothing and still yields the whole dialog.
    while (screen.size() + dialog.size() < height)
        screen.append(QStringLiteral("  The build output says the module cannot be found; ")
                          .leftJustified(width, u'.')
                          .left(width));
    // No line feed at the end: perLine takes the line count to be the feeds plus one.
    return (screen + dialog).join(u'\n');
}

// A screen made to cost: every line a numbered, highlighted option inside a
// box, a question or a rule, so every reader walks all of it.
QString adversarialScreen(int lines, int width)
{
    const QStringList kinds {QStringLiteral("\u2502 \u276F 1. Allow once"),
        QStringLiteral("\u2502 Do you want to proceed?"), QString(width, QChar(0x2500)),
        QStringLiteral("  \u203A 1. Yes, proceed (y)"),
        QStringLiteral("\u256D") + QString(width - 2, QChar(0x2500)) + QStringLiteral("\u256E"),
        QStringLiteral(" Allow execution of: 'x'?"), QString(width, QChar(0x254C))};
    QStringList screen;
    for (int i = 0; i < lines; ++i)
        screen.append(kinds.at(i % kinds.size()).leftJustified(width, u' '));
    // The key hints come on top of `lines`, so a screen asked for with 1000 lines has 1001.
    // perLine counts the finished text and so includes this one.
    screen.append(QStringLiteral(" Esc to cancel \u00B7 Press enter to confirm or esc to cancel"));
    return screen.join(u'\n');
}

// The hook's side of claudeMatch. Its command, `npm run build`, stands on neither kind of screen.
// Both results are dereferenced unchecked, so the literal must stay valid JSON and the request one
// that HookAsk::make accepts.
HookAsk bashAsk()
{
    HookRequest request;
    request.sessionId = QStringLiteral("s");
    request.toolName = QStringLiteral("Bash");
    request.toolInput = *JSONValue::parse(R"({"command":"npm run build"})");
    return *HookAsk::make(request, QStringLiteral("a"), QDateTime::currentDateTimeUtc());
}

const std::pair<int, int> realistic[] = {{80, 24}, {120, 40}, {250, 80}};

// Gives each screen benchmark the same five cases, so their rows can be compared with linesPeer's.
// The arguments are width, line count and kind of screen (0 realistic, 1 adversarial); screenFor
// reads them back by position, so the two must change together.
void screenArguments(benchmark::internal::Benchmark* bench)
{
    for (const auto& [width, height] : realistic)
        bench->Args({width, height, 0});
    for (int lines : {1000, 10000})
        bench->Args({250, lines, 1});
}

// The two builders take their sizes in opposite order: adversarialScreen wants lines first,
// geminiScreen width first.
QString screenFor(const benchmark::State& state)
{
    return state.range(2) ? adversarialScreen(int(state.range(1)), int(state.range(0)))
                          : geminiScreen(int(state.range(0)), int(state.range(1)));
}

// Call this after the timing loop, when the iteration count is final. A rate that is inverted
// comes out as time divided by count, in seconds, which the console shortens with an SI prefix:
// 100 calls in 0.01 s give 0.0001 s, shown as 100u. If ns_per_line stays level from 1000 to 10000
// lines, the cost is linear.
void perLine(benchmark::State& state, const QString& screen)
{
    const qsizetype lines = screen.count(u'\n') + 1;
    state.counters["us_per_call"] = benchmark::Counter(double(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
    state.counters["ns_per_line"] = benchmark::Counter(
        double(state.iterations() * lines), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The linear peer: splitting the screen into lines.
void linesPeer(benchmark::State& state)
{
    const QString screen = screenFor(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(TerminalDialog::lines(screen));
    perLine(state, screen);
}

// The body behind all the `reader/...` rows; `kind` comes from BENCHMARK_CAPTURE. The screen
// depends on the arguments alone, so every kind reads the same text.
void reader(benchmark::State& state, AgentKind kind)
{
    const QString screen = screenFor(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(AgentScreenDialogs::read(kind, screen));
    perLine(state, screen);
}

// The split into lines is inside the timed loop, so linesPeer's time for the same screen is part
// of this figure.
void claudeMatch(benchmark::State& state)
{
    const QString screen = screenFor(state);
    const HookAsk hook = bashAsk();
    for (auto _ : state)
        benchmark::DoNotOptimize(TerminalDialog::match(hook, TerminalDialog::lines(screen), std::nullopt));
    perLine(state, screen);
}

// The lines are split once and shared by the three readers, so a call costs one split plus three
// walks.
void claudeQuestionAndPlan(benchmark::State& state)
{
    const QString screen = screenFor(state);
    for (auto _ : state) {
        const QStringList lines = TerminalDialog::lines(screen);
        benchmark::DoNotOptimize(TerminalDialog::questionPage(lines));
        benchmark::DoNotOptimize(TerminalDialog::planDialog(lines));
        benchmark::DoNotOptimize(TerminalDialog::review(lines));
    }
    perLine(state, screen);
}

// One line of 100,000 characters at the bottom of the screen.
void longLine(benchmark::State& state)
{
    const QString screen = geminiScreen(80, 24) + u'\n' + QString(int(state.range(0)), u'x');
    for (auto _ : state) {
        // One iteration is the sum of three readers, so a single one that grows faster than the
        // line shows up in the total.
        for (const AgentKind& kind :
            {AgentKind(AgentKind::gemini), AgentKind(AgentKind::codex), AgentKind(AgentKind::copilot)})
            benchmark::DoNotOptimize(AgentScreenDialogs::read(kind, screen));
    }
    // N is the long line alone; the 24 lines above it are a fixed cost. The registration's
    // Complexity call fits the times to this N.
    state.SetComplexityN(state.range(0));
}

// A terminal whose screen never changes: send reports success but does nothing with the keys. As
// the text is set once in the constructor, one instance can serve all 50 agents and be read from
// several threads. Nothing here sleeps; pace and callTime only report values.
class ScreenTerminal final : public KeyTerminal {
public:
    explicit ScreenTerminal(QString text)
        : m_text(std::move(text))
    { }
    std::optional<QString> screen() override { return m_text; }
    bool send(const QString&) override { return true; }
    bool takesText() const override { return true; }
    std::chrono::milliseconds pace() const override { return std::chrono::milliseconds(0); }
    std::chrono::milliseconds callTime() const override { return std::chrono::milliseconds(300); }

private:
    QString m_text;
};

// Counts CPU time of the calling thread only, so both readings of a difference must come from the
// same thread. Time spent blocked does not count. Example: 2 s and 500,000 ns give 2000.5.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// One pass over 50 agents, 5 of them waiting with a dialog on screen; the
// main thread's own CPU time per pass (the reads run on other threads).
void scanPass(benchmark::State& state)
{
    QList<AgentRow> rows;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 50; ++i) {
        AgentRow row;
        row.pid = 10000 + i;
        row.startSec = 1000;
        row.kind = i % 2 ? AgentKind::gemini : AgentKind::codex;
        row.status = i % 10 == 0 ? AgentStatus::waiting : AgentStatus::working;
        // The waiting rows are 0, 10, 20, 30 and 40, all even and so Codex by the line above. The
        // shared screen shows a Gemini dialog, so they are switched to the kind that matches it.
        if (row.status == AgentStatus::waiting)
            row.kind = AgentKind::gemini;
        row.statusSince = now.addSecs(-60);
        row.edit().cwd = QStringLiteral("/home/dev/project%1").arg(i);
        rows.append(row);
    }
    const auto terminal = std::make_shared<ScreenTerminal>(geminiScreen(120, 40));
    TerminalAsks::Environment environment;
    environment.terminal
        = [terminal](const AgentRow&, const QList<AgentRow>&) -> std::shared_ptr<KeyTerminal> { return terminal; };
    // The first callback refers to `rows`, which is declared earlier and therefore outlives
    // `asks`.
    TerminalAsks asks(
        environment, [&] { return rows; }, [] { return true; }, [](const AgentController::Member&) { return false; });
    double mainMs = 0;
    for (auto _ : state) {
        asks.releaseAll(); // every pass offers the five again
        // Read after releaseAll, so the counter leaves that call out, while the benchmark's own
        // time column includes it.
        const double before = threadCpuMs();
        QFutureWatcher<void> watcher;
        QEventLoop loop;
        // Connected before setFuture so that the signal cannot be missed. The watcher reports
        // through posted events, so a scan that is already finished still ends the loop once exec
        // runs.
        QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(asks.scan());
        loop.exec();
        mainMs += threadCpuMs() - before;
    }
    // Looks at the last pass only: releaseAll runs at the start of a pass, so the last offers
    // still stand here.
    if (asks.offers().size() != 5)
        state.SkipWithError("the five waiting agents were not offered");
    state.counters["main_thread_ms_per_pass"] = mainMs / double(state.iterations());
}

// A transcript whose last 120 lines hold ten tool results of 2 MB each.
QString bigTranscript(QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("t.jsonl"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    const QByteArray big(2 * 1024 * 1024, 'x');
    // Writes 200 calls, each followed by its result under the same id. Results 0, 20, up to 180
    // are the big ones: ten in all, one every 40 lines, about 20 MB together.
    for (int i = 0; i < 200; ++i) {
        const QByteArray id = "toolu_" + QByteArray::number(i);
        file.write(R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":")" + id
            + R"(","name":"Bash","input":{"command":"cat big.log"}}]}})"
              "\n");
        const QByteArray content = i % 20 == 0 ? big : QByteArray("ok");
        file.write(R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":")" + id
            + R"(","content":")" + content + "\"}]}}\n");
    }
    // The only call without a result, and the last line; pendingCallCold checks for its id.
    file.write(
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"pending","name":"Bash","input":{"command":"make"}}]}})"
        "\n");
    // `file` is closed as the function returns, which flushes it before the caller reads. The
    // caller's `dir` must outlive the path, as it deletes the folder when destroyed.
    return path;
}

void pendingCallCold(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = bigTranscript(dir);
    for (auto _ : state) {
        // Inside the loop, so that no iteration profits from the one before; its own cost is timed
        // too.
        PendingToolCalls::forget();
        if (PendingToolCalls::read(path)->id != u"pending")
            state.SkipWithError("no pending call");
    }
    // Throughput is reckoned on the whole file's size, however much of it a read looks at.
    state.SetBytesProcessed(state.iterations() * QFileInfo(path).size());
}

void pendingCallCached(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = bigTranscript(dir);
    PendingToolCalls::forget();
    // Fills the cache before timing starts; the file is not touched again, so the loop times
    // repeated reads of an unchanged transcript.
    PendingToolCalls::read(path);
    for (auto _ : state)
        benchmark::DoNotOptimize(PendingToolCalls::read(path));
}

} // namespace

BENCHMARK(linesPeer)->Apply(screenArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(reader, gemini, AgentKind::gemini)->Apply(screenArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(reader, hermes, AgentKind::hermes)->Apply(screenArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(reader, codex, AgentKind::codex)->Apply(screenArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(reader, antigravity, AgentKind::antigravity)->Apply(screenArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(reader, qwen, AgentKind::qwen)->Apply(screenArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(reader, junie, AgentKind::junie)->Apply(screenArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(reader, copilot, AgentKind::copilot)->Apply(screenArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(claudeMatch)->Apply(screenArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(claudeQuestionAndPlan)->Apply(screenArguments)->Unit(benchmark::kMicrosecond);
// Steps by ten through three lengths, then adds rows with the linear fit and its error.
BENCHMARK(longLine)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);
BENCHMARK(scanPass)->Unit(benchmark::kMillisecond);
BENCHMARK(pendingCallCold)->Unit(benchmark::kMillisecond);
BENCHMARK(pendingCallCached)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // scanPass runs a QEventLoop, which needs an application object to exist first; runWithQt
    // creates it before any benchmark runs. The default QCoreApplication is enough, as no widgets
    // are used.
    return pomarel::bench::runWithQt(argc, argv);
}
