// Reading a long Claude Code transcript for the phone: paging from the end
// to the start, following forwards through one normalizer, and one poll
// after a line is appended, beside the anchors of the same run (a plain
// chunked read counting line feeds, a JSON parse of every line, a bare fstat
// and pread of the new bytes). The transcript is written at run time: a mix
// of prompts, answers, thinking, tool calls with long outputs, long lines of
// other kinds and background tasks whose notification never comes.
#include "Services/Transcript/TranscriptCursor.h"
#include "Services/Transcript/TranscriptNormalizer.h"
#include "Services/Transcript/TranscriptSession.h"
#include "Shared/JSONValue.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace pomarel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr qint64 megabyte = 1000 * 1000;

QByteArray quoted(const QByteArray& text)
{
    return *JSONValue(QString::fromUtf8(text)).encoded();
}

// Lines of a session, about `bytes` in all.
QByteArray corpusLine(std::mt19937& random, int n)
{
    const QByteArray uuid = "\"uuid\":\"" + QByteArray::number(n) + "-0000-4000-8000-000000000000\"";
    const QByteArray head = "{\"parentUuid\":null,\"isSidechain\":false,\"cwd\":\"/home/dev/project\",\"sessionId\":"
                            "\"0b4e3c2a-1111-2222-3333-444455556666\",\"timestamp\":\"2026-03-04T05:06:07.890Z\","
        + uuid + ",";
    const auto words = [&](int count) {
        static const char* vocabulary[] = {"build", "the", "parser", "reads", "a", "line", "test", "fails", "when",
            "config", "file", "is", "missing", "error", "value", "returns"};
        QByteArray text;
        for (int i = 0; i < count; ++i)
            text += QByteArray(i ? " " : "") + vocabulary[random() % 16];
        return text;
    };
    const QByteArray id = "toolu_" + QByteArray::number(n);
    switch (random() % 10) {
    case 0:
        return head + "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":" + quoted(words(40)) + "}}";
    case 1:
    case 2:
        return head + "\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"thinking\","
                      "\"thinking\":"
            + quoted(words(120)) + "},{\"type\":\"text\",\"text\":" + quoted(words(200)) + "}]}}";
    case 3:
    case 4:
        // A command and its long output.
        return head + "\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_use\",\"id\":\"" + id
            + "\",\"name\":\"Bash\",\"input\":{\"command\":\"make test\"}}]}}\n" + head
            + "\"type\":\"user\",\"message\":{\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":\"" + id
            + "\",\"content\":" + quoted(words(int(random() % 12000))) + "}]}}";
    case 5:
        // An edit with its diff.
        return head + "\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_use\",\"id\":\"" + id
            + "\",\"name\":\"Edit\",\"input\":{\"file_path\":\"/home/dev/project/src/a.c\",\"old_string\":"
            + quoted(words(300)) + ",\"new_string\":" + quoted(words(300)) + "}}]}}\n" + head
            + "\"type\":\"user\",\"message\":{\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":\"" + id
            + "\",\"content\":\"The file was updated.\"}]}}";
    case 6:
    case 7:
        // Long lines of kinds the chat never shows.
        return head + "\"type\":\"file-history-snapshot\",\"snapshot\":{\"files\":" + quoted(words(int(2000 + random() % 20000)))
            + "}}";
    case 8:
        // A background task whose notification never comes.
        return head + "\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_use\",\"id\":\"" + id
            + "\",\"name\":\"Bash\",\"input\":{\"command\":\"npm run dev\",\"run_in_background\":true}}]}}\n" + head
            + "\"type\":\"user\",\"message\":{\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":\"" + id
            + "\",\"content\":\"Command running in background with ID: bg" + QByteArray::number(n) + "\"}]}}";
    default:
        return head + "\"type\":\"progress\",\"data\":{\"message\":" + quoted(words(30)) + "}}";
    }
}

// The transcript of about `megabytes` MB, written once per run.
QString corpus(qint64 megabytes)
{
    static QTemporaryDir folder;
    static QMap<qint64, QString> made;
    if (made.contains(megabytes))
        return made.value(megabytes);
    const QString path = folder.filePath(QStringLiteral("t%1.jsonl").arg(megabytes));
    std::ofstream out(path.toStdString(), std::ios::binary);
    std::mt19937 random(7);
    qint64 written = 0;
    for (int n = 0; written < megabytes * megabyte; ++n) {
        const QByteArray line = corpusLine(random, n) + '\n';
        out.write(line.constData(), line.size());
        written += line.size();
    }
    made.insert(megabytes, path);
    return path;
}

// The peak resident memory since the last reset, in MiB.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}
double peakMiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kib = 0;
            status >> kib;
            return kib / 1024;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

void report(benchmark::State& state, qint64 bytes, double seconds)
{
    state.counters["MB/s"] = double(bytes) / megabyte / seconds;
    state.counters["peakMiB"] = peakMiB();
}

template <typename Work> void measure(benchmark::State& state, Work work)
{
    const QString path = corpus(state.range(0));
    const qint64 bytes = QFile(path).size();
    double seconds = 0;
    for (auto _ : state) {
        resetPeak();
        const auto start = Clock::now();
        work(path);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    report(state, bytes, seconds);
}

// (a) From the newest page back to the start.
void PagesFromEndToStart(benchmark::State& state)
{
    measure(state, [](const QString& path) {
        TranscriptSession session(path);
        auto page = session.latest();
        qint64 entries = page.entries.size();
        while (page.older) {
            page = session.page(*page.older);
            entries += page.entries.size();
        }
        benchmark::DoNotOptimize(entries);
    });
}

// (b) Forwards in steps of 240 lines through one normalizer.
void FollowsForwards(benchmark::State& state)
{
    measure(state, [](const QString& path) {
        const TranscriptFile file(path);
        TranscriptCursor cursor;
        TranscriptNormalizer normalizer;
        qint64 entries = 0;
        for (auto lines = cursor.next(file, 240); !lines.isEmpty(); lines = cursor.next(file, 240)) {
            for (const auto& line : lines)
                entries += normalizer.entries(line.data, line.offset).size();
        }
        benchmark::DoNotOptimize(entries);
    });
}

// Anchor: the same reading, each line only parsed.
void ParsesEveryLine(benchmark::State& state)
{
    measure(state, [](const QString& path) {
        const TranscriptFile file(path);
        TranscriptCursor cursor;
        qint64 parsed = 0;
        for (auto lines = cursor.next(file, 240); !lines.isEmpty(); lines = cursor.next(file, 240)) {
            for (const auto& line : lines)
                parsed += JSONValue::parse(line.data).has_value();
        }
        benchmark::DoNotOptimize(parsed);
    });
}

// Anchor: a plain read in chunks, counting line feeds.
void CountsLineFeeds(benchmark::State& state)
{
    measure(state, [](const QString& path) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QByteArray chunk(TranscriptFile::chunkBytes, Qt::Uninitialized);
        qint64 feeds = 0;
        for (ssize_t got; (got = ::read(fd, chunk.data(), size_t(chunk.size()))) > 0;)
            feeds += std::count(chunk.constData(), chunk.constData() + got, '\n');
        ::close(fd);
        benchmark::DoNotOptimize(feeds);
    });
}

// (c) One line appended, then one poll; and the anchor, a bare fstat and
// pread of the new bytes. Each round works on a fresh copy of the corpus.
template <typename Look> void afterAppend(benchmark::State& state, Look look)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("t.jsonl"));
    QFile::copy(corpus(state.range(0)), path);
    TranscriptSession session(path);
    session.latest();
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const QByteArray line = R"({"type":"assistant","uuid":"x","message":{"content":[{"type":"text","text":"Done."}]}})"
                            "\n";
    std::vector<double> micros;
    for (auto _ : state) {
        if (::write(fd, line.constData(), size_t(line.size())) != line.size())
            state.SkipWithError("append failed");
        const auto start = Clock::now();
        look(session, path);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::close(fd);
    std::sort(micros.begin(), micros.end());
    state.counters["p50us"] = micros[micros.size() / 2];
    state.counters["p99us"] = micros[micros.size() * 99 / 100];
}

void PollsOneAppendedLine(benchmark::State& state)
{
    afterAppend(state, [](TranscriptSession& session, const QString&) {
        benchmark::DoNotOptimize(session.poll());
    });
}

void ReadsTheNewBytesBare(benchmark::State& state)
{
    quint64 seen = 0;
    afterAppend(state, [&](TranscriptSession&, const QString& path) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        struct stat info { };
        ::fstat(fd, &info);
        if (seen == 0)
            seen = quint64(info.st_size) - 100;
        QByteArray bytes(qsizetype(quint64(info.st_size) - seen), Qt::Uninitialized);
        benchmark::DoNotOptimize(::pread(fd, bytes.data(), size_t(bytes.size()), off_t(seen)));
        seen = quint64(info.st_size);
        ::close(fd);
    });
}

} // namespace

BENCHMARK(CountsLineFeeds)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ParsesEveryLine)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FollowsForwards)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PagesFromEndToStart)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadsTheNewBytesBare)->Arg(10)->Arg(100)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(PollsOneAppendedLine)->Arg(10)->Arg(100)->Iterations(300)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
