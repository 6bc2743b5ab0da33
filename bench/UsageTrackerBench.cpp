// The usage tracker over a generated corpus of Claude Code transcripts.
//
//   bench_UsageTrackerBench generate <folder> <megabytes>
//       writes a corpus of realistic transcripts (large tool results, lines
//       without usage, assistant messages on one or two lines, the earlier
//       line carrying the usage streamed so far) into
//       <folder>/.claude/projects, spread over the last 30 days;
//   bench_UsageTrackerBench cold <folder>
//       what a start of the program with history kept does: the first update
//       of a new tracker (every file was modified today, so every byte is
//       read), gathering the 30 days before today on the way, then the
//       rebuild of those days from the files it did not read;
//   bench_UsageTrackerBench separate <folder>
//       the same two steps each reading on its own (the first update, then
//       the rebuild reading every file again);
//   bench_UsageTrackerBench today <folder>
//       the first update alone;
//   bench_UsageTrackerBench backfill <folder>
//       the rebuild of the 30 days before today over the corpus alone;
//   bench_UsageTrackerBench days <folder>
//       the Claude Code token counts per day (today and the 30 before), per
//       field, as the cold start finds them, for comparing with ccusage;
//   bench_UsageTrackerBench incremental <files> [<files>...]
//       warm trackers over <files> small transcripts each: the median time
//       of an update after one line was appended to one of them, in rounds
//       that take the trackers in turn; with several counts, also how many
//       times the update among the most files took the update among the
//       fewest (an append should cost what was appended, whatever the
//       number of files: the goal is at most x1.5).
//   bench_UsageTrackerBench
//       with no arguments (as scripts/bench runs every bench): incremental
//       100 500 1000 2000; the cold figures come from bench/usage_vs_ccusage.sh.
//
// Each command prints one JSON object with wall time, CPU time and the peak
// resident memory of the process (bench/usage_vs_ccusage.sh runs them beside
// ccusage and checks the targets).

#include "Model/DayKey.h"
#include "Services/Usage/UsageDays.h"
#include "Services/Usage/UsageTracker.h"
#include "Support/UsageCorpus.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

using namespace pomarel;

namespace {

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int usageError()
{
    std::fprintf(stderr, "usage: bench_UsageTrackerBench generate <folder> <MB> | cold|separate|today|backfill|days <folder> | "
                         "incremental <files>...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        args = {QStringLiteral("incremental"), QStringLiteral("100"), QStringLiteral("500"), QStringLiteral("1000"),
            QStringLiteral("2000")};
    const Calendar calendar = Calendar::current();
    const QString command = args[0];

    if (command == QLatin1String("generate") && args.size() == 3) {
        const qint64 wanted = args[2].toLongLong() * 1024 * 1024;
        test::UsageCorpus::Options options;
        options.claudeRoot = args[1] + QStringLiteral("/.claude/projects");
        options.messagesPerFile = 70;
        options.toolResultBytes = 6000;
        // About 0.66 MB per file.
        options.files = int(std::max<qint64>(1, wanted / (660 * 1024)));
        options.last = QDateTime::currentDateTimeUtc();
        options.first = options.last.addDays(-30);
        options.withoutIds = 0.02;
        options.growingRepeats = true;
        const test::UsageCorpus::Totals totals = test::UsageCorpus::write(options, calendar);
        std::printf("{\"files\": %d, \"bytes\": %lld, \"usageLines\": %d}\n", options.files,
            static_cast<long long>(totals.bytes), totals.usageLines);
        return 0;
    }
    const auto claudeRoot = [&args] { return args[1] + QStringLiteral("/.claude/projects"); };
    const auto codexRoot = [&args] { return args[1] + QStringLiteral("/.codex/sessions"); };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime today = calendar.startOfDay(now);
    const QList<QDateTime> pastDays
        = DayKey::days(calendar.addingDays(today, -30), calendar.addingDays(today, -1), calendar);
    const auto sum = [](const QHash<QString, QHash<UsageKey, TokenUsage>>& days) {
        qint64 tokens = 0;
        for (const auto& day : days) {
            for (const TokenUsage& usage : day)
                tokens += usage.tokens();
        }
        return tokens;
    };
    const auto report = [&](const QElapsedTimer& wall, double cpu, qint64 todayTokens, qint64 pastTokens) {
        std::printf("{\"wall_s\": %.3f, \"cpu_s\": %.3f, \"peak_mib\": %.1f, \"tokens_today\": %lld, "
                    "\"tokens_past\": %lld}\n",
            double(wall.nsecsElapsed()) / 1e9, cpuSeconds() - cpu, double(peakKiB()) / 1024.0,
            static_cast<long long>(todayTokens), static_cast<long long>(pastTokens));
        return 0;
    };
    if ((command == QLatin1String("cold") || command == QLatin1String("separate") || command == QLatin1String("today")
            || command == QLatin1String("backfill"))
        && args.size() == 2) {
        QElapsedTimer wall;
        wall.start();
        const double cpu = cpuSeconds();
        qint64 todayTokens = 0;
        qint64 pastTokens = 0;
        if (command == QLatin1String("cold")) {
            UsageDays gathered(pastDays, calendar);
            UsageTracker tracker(claudeRoot(), codexRoot());
            todayTokens = tracker.update(now, calendar, &gathered).claudeTotal.tokens();
            pastTokens = sum(UsageTracker::backfill(gathered, pastDays, claudeRoot(), codexRoot()));
        } else {
            if (command != QLatin1String("backfill")) {
                UsageTracker tracker(claudeRoot(), codexRoot());
                todayTokens = tracker.update(now, calendar).claudeTotal.tokens();
            }
            if (command != QLatin1String("today"))
                pastTokens = sum(UsageTracker::backfill(pastDays, claudeRoot(), codexRoot(), calendar));
        }
        return report(wall, cpu, todayTokens, pastTokens);
    }
    if (command == QLatin1String("days") && args.size() == 2) {
        UsageDays gathered(pastDays, calendar);
        UsageTracker tracker(claudeRoot(), codexRoot());
        const UsageSnapshot snapshot = tracker.update(now, calendar, &gathered);
        QHash<QString, QHash<UsageKey, TokenUsage>> days = UsageTracker::backfill(gathered, pastDays, claudeRoot(), codexRoot());
        days.insert(snapshot.day, snapshot.byKey);
        QStringList keys = days.keys();
        keys.sort();
        std::printf("{");
        for (qsizetype i = 0; i < keys.size(); ++i) {
            TokenUsage claude;
            for (auto it = days[keys[i]].cbegin(); it != days[keys[i]].cend(); ++it) {
                if (it.key().agent == QLatin1String("claude"))
                    claude += it.value();
            }
            std::printf("%s\"%s\": [%lld, %lld, %lld, %lld]", i ? ", " : "", qPrintable(keys[i]),
                static_cast<long long>(claude.input), static_cast<long long>(claude.output),
                static_cast<long long>(claude.cacheWrite), static_cast<long long>(claude.cacheRead));
        }
        std::printf("}\n");
        return 0;
    }
    if (command == QLatin1String("incremental") && args.size() >= 2) {
        struct Corpus {
            int files = 0;
            std::unique_ptr<QTemporaryDir> dir;
            QString appended;
            std::unique_ptr<UsageTracker> tracker;
            std::vector<double> times;
        };
        std::vector<Corpus> corpora;
        for (const QString& count : args.mid(1)) {
            Corpus corpus;
            corpus.files = count.toInt();
            corpus.dir = std::make_unique<QTemporaryDir>();
            test::UsageCorpus::Options options;
            options.claudeRoot = corpus.dir->path() + QStringLiteral("/.claude/projects");
            options.files = corpus.files;
            options.messagesPerFile = 6;
            options.toolResultBytes = 800;
            options.last = QDateTime::currentDateTimeUtc();
            options.first = options.last.addSecs(-3600);
            test::UsageCorpus::write(options, calendar);
            corpus.appended = options.claudeRoot + QStringLiteral("/-home-dev-shopfront/appended.jsonl");
            corpus.tracker = std::make_unique<UsageTracker>(
                options.claudeRoot, corpus.dir->path() + QStringLiteral("/.codex/sessions"));
            corpus.tracker->update(QDateTime::currentDateTimeUtc(), calendar);
            corpora.push_back(std::move(corpus));
        }
        for (int round = 0; round < 30; ++round) {
            for (Corpus& corpus : corpora) {
                test::UsageCorpus::appendMessage(corpus.appended, QDateTime::currentDateTimeUtc(), 10 + round,
                    QStringLiteral("msg_bench_%1").arg(round));
                QElapsedTimer timer;
                timer.start();
                corpus.tracker->update(QDateTime::currentDateTimeUtc(), calendar);
                corpus.times.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
        }
        const auto median = [](std::vector<double>& times) {
            std::sort(times.begin(), times.end());
            return times[times.size() / 2];
        };
        for (Corpus& corpus : corpora) {
            const double middle = median(corpus.times);
            std::printf("{\"files\": %d, \"median_ms\": %.3f, \"max_ms\": %.3f}\n", corpus.files, middle,
                corpus.times.back());
        }
        if (corpora.size() > 1) {
            const auto fewest = std::min_element(corpora.begin(), corpora.end(),
                [](const Corpus& a, const Corpus& b) { return a.files < b.files; });
            const auto most = std::max_element(corpora.begin(), corpora.end(),
                [](const Corpus& a, const Corpus& b) { return a.files < b.files; });
            std::printf("{\"growth\": %.2f, \"from_files\": %d, \"to_files\": %d, \"goal\": 1.5}\n",
                most->times[most->times.size() / 2] / fewest->times[fewest->times.size() / 2], fewest->files,
                most->files);
        }
        return 0;
    }
    return usageError();
}
