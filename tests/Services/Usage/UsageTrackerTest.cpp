#include "Services/Usage/ModelPricing.h"
#include "Services/Usage/UsageProject.h"
#include "Services/Usage/UsageTracker.h"

#include "Model/DayKey.h"
#include "Services/Usage/UsageDays.h"
#include "Support/HostileFiles.h"

#include <QDir>
#include <QFileInfo>
#include <array>
#include <functional>
#include <tuple>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

const QTimeZone berlin("Europe/Berlin");
const Calendar calendar(berlin);

QDateTime local(int y, int m, int d, int h, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), berlin);
}

QByteArray utcStamp(const QDateTime& at)
{
    return UsageTracker::stamp(at);
}

struct ClaudeLineSpec {
    QByteArray id = "msg_1";
    QByteArray request = "req_1";
    QByteArray model = "claude-sonnet-4-5";
    QByteArray session = "s1";
    QByteArray cwd = "/w/app";
    QByteArray usage = R"({"input_tokens":10,"output_tokens":5})";
    QDateTime at;
};

QByteArray claudeLine(const ClaudeLineSpec& spec)
{
    QByteArray line = R"({"parentUuid":null,"isSidechain":false,"type":"assistant",)";
    if (!spec.cwd.isNull())
        line += R"("cwd":")" + spec.cwd + R"(",)";
    line += R"("sessionId":")" + spec.session + R"(","message":{)";
    if (!spec.id.isEmpty())
        line += R"("id":")" + spec.id + R"(",)";
    line += R"("type":"message","role":"assistant","model":")" + spec.model + R"(","content":[{"type":"text","text":"Done {really}."}],"usage":)"
        + spec.usage + "},";
    if (!spec.request.isEmpty())
        line += R"("requestId":")" + spec.request + R"(",)";
    line += R"("timestamp":")" + utcStamp(spec.at) + "\"}\n";
    return line;
}

QByteArray codexTokenLine(const QDateTime& at, std::optional<qint64> total, const QByteArray& limits = {})
{
    QByteArray info = total ? R"({"total_token_usage":{"input_tokens":1,"total_tokens":)" + QByteArray::number(*total) + "}}"
                            : QByteArray("null");
    QByteArray line = R"({"timestamp":")" + utcStamp(at) + R"(","type":"event_msg","payload":{"type":"token_count","info":)" + info;
    if (!limits.isEmpty())
        line += R"(,"rate_limits":)" + limits;
    return line + "}}\n";
}

QByteArray codexContext(const QDateTime& at, const QByteArray& type, const QByteArray& payload)
{
    return R"({"timestamp":")" + utcStamp(at) + R"(","type":")" + type + R"(","payload":)" + payload + "}\n";
}

class Transcripts {
public:
    Transcripts()
    {
        QDir().mkpath(claudeRoot());
        QDir().mkpath(codexRoot());
    }
    QString claudeRoot() const { return m_dir.path() + "/claude/projects"; }
    QString codexRoot() const { return m_dir.path() + "/codex/sessions"; }
    QString path(const QString& relative) const { return m_dir.path() + '/' + relative; }

    void append(const QString& relative, const QByteArray& bytes) const
    {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Append));
        out.write(bytes);
    }
    void replace(const QString& relative, const QByteArray& bytes) const
    {
        QFile::remove(path(relative));
        append(relative, bytes);
    }
    UsageTracker tracker() const { return UsageTracker(claudeRoot(), codexRoot()); }

private:
    QTemporaryDir m_dir;
};

TEST(UsageTrackerTest, PricesAndCounts)
{
    struct Case {
        const char* name;
        QString model;
        QByteArray usage;
        std::optional<TokenUsage> expected;
    };
    const Case cases[] = {
        {"sonnet 4", "claude-sonnet-4-5", R"({"input_tokens":1000000,"output_tokens":100000})",
            TokenUsage {1000000, 100000, 0, 0, 4.5}},
        {"cache reads at a tenth", "claude-sonnet-4-5",
            R"({"input_tokens":1000000,"output_tokens":100000,"cache_read_input_tokens":200000})",
            TokenUsage {1000000, 100000, 0, 200000, 4.56}},
        {"all writes five-minute", "claude-opus-4-1", R"({"cache_creation_input_tokens":1000000})",
            TokenUsage {0, 0, 1000000, 0, 6.25}},
        {"split writes", "claude-opus-4-1",
            R"({"cache_creation_input_tokens":3000000,"cache_creation":{"ephemeral_5m_input_tokens":1000000,"ephemeral_1h_input_tokens":2000000}})",
            TokenUsage {0, 0, 3000000, 0, 6.25 + 20}},
        {"partial split: the rest at five minutes", "claude-opus-4-1",
            R"({"cache_creation_input_tokens":3000000,"cache_creation":{"ephemeral_1h_input_tokens":2000000}})",
            TokenUsage {0, 0, 3000000, 0, 6.25 + 20}},
        {"fable 5.1 row first", "claude-fable-5-1-x", R"({"cache_read_input_tokens":1000000})",
            TokenUsage {0, 0, 0, 1000000, 0.25}},
        {"fable 5 without cache price", "claude-fable-5-0", R"({"cache_read_input_tokens":1000000})",
            TokenUsage {0, 0, 0, 1000000, 1.0}},
        {"unknown model counts at no cost", "", R"({"input_tokens":7,"output_tokens":3})", TokenUsage {7, 3, 0, 0, 0}},
        {"strange numbers count as absent", "",
            R"({"input_tokens":-5,"output_tokens":1e30,"cache_read_input_tokens":12.9,"cache_creation_input_tokens":"9","x":[1,{"input_tokens":4}]})",
            TokenUsage {0, 0, 0, 12, 0}},
        {"beyond 64 bits", "", R"({"input_tokens":9223372036854775808,"output_tokens":9223372036854775807})",
            TokenUsage {0, 0, 0, 0, 0}},
        {"not an object", "", R"([1,2])", std::nullopt},
        {"broken", "", R"({"input_tokens":1,})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TokenUsage> got = UsageTracker::claudeUsage(c.usage, c.model);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got)
            continue;
        EXPECT_EQ(got->input, c.expected->input);
        EXPECT_EQ(got->output, c.expected->output);
        EXPECT_EQ(got->cacheWrite, c.expected->cacheWrite);
        EXPECT_EQ(got->cacheRead, c.expected->cacheRead);
        EXPECT_NEAR(got->cost, c.expected->cost, 1e-9);
    }
    EXPECT_EQ(ModelPricing::price("claude-opus-4-7")->input, 5);
    EXPECT_FALSE(ModelPricing::price("gpt-5"));
}

TEST(UsageTrackerTest, LineFields)
{
    const QByteArray line = R"({"cwd":"/a","id":"x","message":{"id":"msg_9","model":"gpt-4","m2":{"model":"claude-haiku-4-5"}},"cwd":"/b/c"})";
    EXPECT_EQ(UsageTracker::stringField("cwd", line, {}, true), "/b/c");
    EXPECT_EQ(UsageTracker::stringField("cwd", line), "/a");
    EXPECT_EQ(UsageTracker::stringField("id", line, "msg_"), "msg_9");
    EXPECT_EQ(UsageTracker::stringField("model", line, "claude-"), "claude-haiku-4-5");
    EXPECT_FALSE(UsageTracker::stringField("nothing", line));
    EXPECT_EQ(UsageTracker::objectField("message", R"({"message":{"a":{"b":1}},"z":1})")->toByteArray(), R"({"a":{"b":1}})");
    EXPECT_FALSE(UsageTracker::objectField("message", R"({"message":{"a":{"b":1})"));

    for (const char* text : {"2025-03-07T10:00:00.123Z", "2025-03-07T11:00:00.123+0100", "2025-03-07T10:00:00.1234Z"})
        EXPECT_EQ(UsageTracker::parseDate(QByteArray(text)), QDateTime(QDate(2025, 3, 7), QTime(10, 0, 0, 123), QTimeZone::utc())) << text;
    EXPECT_EQ(UsageTracker::parseDate(QByteArray("2025-03-07T10:00:00Z")), QDateTime(QDate(2025, 3, 7), QTime(10, 0), QTimeZone::utc()));
    for (const char* text : {"2025-03-07", "2025-02-30T10:00:00Z", "2025-03-07T10:00:00", "garbage", ""})
        EXPECT_FALSE(UsageTracker::parseDate(QByteArray(text))) << text;
    EXPECT_EQ(UsageTracker::stamp(local(2025, 3, 7, 0)), "2025-03-06T23:00:00.000Z");

    EXPECT_EQ(UsageProject::name(std::nullopt, std::nullopt), "—");
    EXPECT_EQ(UsageProject::name(QString("/"), std::nullopt), "—");
    EXPECT_EQ(UsageProject::name(QString(""), std::nullopt), "—");
    EXPECT_EQ(UsageProject::name(QString("/w/app/"), std::nullopt), "app");
    EXPECT_EQ(UsageProject::name(QString("/w/app/src"), GitRepository {"/w/app", std::nullopt}), "app");
}

TEST(UsageTrackerTest, ClaudeDayDedupeAndProjects)
{
    Transcripts t;
    QDir().mkpath(t.path("repo/.git"));
    QFile head(t.path("repo/.git/HEAD"));
    ASSERT_TRUE(head.open(QIODevice::WriteOnly));
    head.write("ref: refs/heads/main\n");
    head.close();
    const QByteArray inRepo = t.path("repo/sub/dir").toUtf8();

    const QDateTime now = local(2025, 3, 7, 15);
    const QDateTime dayStart = local(2025, 3, 7, 0);
    QByteArray first;
    first += claudeLine({.at = dayStart.addMSecs(-1)}); // yesterday: dropped
    first += claudeLine({.id = "msg_a", .at = dayStart}); // at the day's first instant: counts
    first += claudeLine({.id = "msg_b", .usage = R"({"input_tokens":1})", .at = now.addSecs(-600)});
    first += claudeLine({.id = "msg_b", .usage = R"({"input_tokens":2})", .at = now.addSecs(-590)}); // replaces the one before
    first += claudeLine({.id = "", .request = "", .usage = R"({"input_tokens":100})", .at = now.addSecs(-500)});
    first += claudeLine({.id = "", .request = "", .usage = R"({"input_tokens":100})", .at = now.addSecs(-400)});
    first += claudeLine({.id = "msg_c", .model = "gpt-5", .session = "s2", .cwd = inRepo, .usage = R"({"output_tokens":4})", .at = now.addSecs(-300)});
    first += R"({"type":"user","message":{"content":"no usage here"},"timestamp":")" + utcStamp(now) + "\"}\n";
    t.append("claude/projects/-w-app/one.jsonl", first);
    t.append("claude/projects/-w-app/two.jsonl", claudeLine({.id = "msg_a", .at = dayStart}));

    UsageTracker tracker = t.tracker();
    const UsageSnapshot snapshot = tracker.update(now, calendar);
    EXPECT_EQ(snapshot.day, "2025-03-07");
    const UsageKey app {"app", "claude", "claude-sonnet-4-5"};
    const UsageKey repo {"repo", "claude", ""};
    // msg_a counts once though two files hold it, msg_b with its later line,
    // and each id-less line on its own.
    const qint64 appInput = snapshot.byKey.value(app).input;
    EXPECT_EQ(appInput, 10 + 2 + 200);
    EXPECT_EQ(snapshot.byKey.value(repo), (TokenUsage {0, 4, 0, 0, 0}));
    EXPECT_EQ(snapshot.byKey.size(), 2);
    EXPECT_EQ(snapshot.claudeBySession.value("s2").output, 4);
    EXPECT_EQ(snapshot.claudeTotal.input, appInput);
    // The last hour's spend, oldest first.
    ASSERT_EQ(snapshot.claudeRecent.size(), 4);
    EXPECT_EQ(snapshot.claudeRecent.first().at, now.addSecs(-590).toUTC());
    for (qsizetype i = 1; i < snapshot.claudeRecent.size(); ++i)
        EXPECT_LE(snapshot.claudeRecent[i - 1].at, snapshot.claudeRecent[i].at);

    // Nothing new: the same figures.
    EXPECT_EQ(tracker.update(now, calendar), snapshot);
}

TEST(UsageTrackerTest, PartialLinesTruncationAndReplacement)
{
    Transcripts t;
    const QDateTime now = local(2025, 3, 7, 15);
    const QString file = "claude/projects/p/s.jsonl";
    const QByteArray one = claudeLine({.id = "msg_1", .usage = R"({"input_tokens":1})", .at = now});
    const QByteArray two = claudeLine({.id = "msg_2", .usage = R"({"input_tokens":20})", .at = now});
    t.append(file, one + two.left(30));
    UsageTracker tracker = t.tracker();
    EXPECT_EQ(tracker.update(now, calendar).claudeTotal.input, 1);
    t.append(file, two.mid(30));
    EXPECT_EQ(tracker.update(now, calendar).claudeTotal.input, 21);

    // Truncated below the offset: read again from 0; the ids keep the count.
    t.replace(file, one);
    EXPECT_EQ(tracker.update(now, calendar).claudeTotal.input, 21);
    t.append(file, claudeLine({.id = "msg_3", .usage = R"({"input_tokens":300})", .at = now}));
    EXPECT_EQ(tracker.update(now, calendar).claudeTotal.input, 321);

    // Replaced by a longer file (another inode): read from 0, not from the old offset.
    const QByteArray bigger = claudeLine({.id = "msg_4", .usage = R"({"input_tokens":4000})", .at = now})
        + claudeLine({.id = "msg_5", .usage = R"({"input_tokens":50000})", .at = now})
        + claudeLine({.id = "msg_6", .usage = R"({"input_tokens":600000})", .at = now});
    t.replace(file, bigger);
    EXPECT_EQ(tracker.update(now, calendar).claudeTotal.input, 654321);
}

TEST(UsageTrackerTest, SlicesAreBoundedAndOverlongLinesPassedOver)
{
    Transcripts t;
    const QString path = t.path("x.jsonl");
    t.append("x.jsonl", QByteArray(100, 'a') + '\n' + QByteArray(300, 'b') + '\n' + "tail\n" + "part");
    UsageTracker::Position at;
    std::optional<UsageTracker::Appended> slice = UsageTracker::appendedLines(path, at, 128);
    ASSERT_TRUE(slice);
    EXPECT_EQ(slice->data.size(), 101);
    EXPECT_TRUE(slice->more);
    at = UsageTracker::after(*slice);
    slice = UsageTracker::appendedLines(path, at, 128);
    EXPECT_TRUE(slice->skipped);
    EXPECT_TRUE(slice->data.isEmpty());
    EXPECT_EQ(slice->end, 402u);
    at = UsageTracker::after(*slice);
    slice = UsageTracker::appendedLines(path, at, 128);
    EXPECT_EQ(slice->data, "tail\n");
    // "part" waits for its line feed: no whole line follows at once, and
    // the next call reads nothing of it until the file grows.
    EXPECT_FALSE(slice->more);
    EXPECT_EQ(slice->searched, 411u);
    at = UsageTracker::after(*slice);
    slice = UsageTracker::appendedLines(path, at, 128);
    EXPECT_TRUE(slice->data.isEmpty());
    EXPECT_EQ(slice->end, at.offset);
    EXPECT_FALSE(slice->restarted);
    EXPECT_FALSE(UsageTracker::appendedLines(t.path("missing.jsonl"), {}));
}

// Bytes this thread has read from files so far.
quint64 bytesReadByThisThread()
{
    QFile io(QStringLiteral("/proc/thread-self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar: "))
            return line.mid(7).toULongLong();
    }
    return 0;
}

// A file whose last line has no line feed (a crashed writer's tail, or a
// 2 GB sparse file with none at all) is searched for the feed once: passes
// that find it no longer read nothing of it, and a pass never reads more than
// a bounded stretch. Once the line ends, the lines after it count.
TEST(UsageTrackerTest, UnendedLinesAreSearchedOnce)
{
    const QDateTime now = local(2025, 3, 7, 15);
    const QByteArray one = claudeLine({.id = "msg_1", .usage = R"({"input_tokens":1})", .at = now});
    const QByteArray two = claudeLine({.id = "msg_2", .usage = R"({"input_tokens":20})", .at = now});
    constexpr qint64 gigabytes = 2;
    // A pass reads the slice that ends the first line, then searches on.
    const quint64 passLimit = quint64(UsageTracker::searchSlices + 2) * quint64(UsageTracker::sliceBytes) + 65536;
    struct Case {
        const char* name;
        qint64 holeBytes; // a sparse stretch after the first line; 0: a short tail instead
        qint64 firstInput; // counted before the unended line ends
        qint64 lastInput; // counted after it ends and one more line follows
    };
    const Case cases[] = {
        {"crashed writer's tail", 0, 1, 21},
        {"sparse file", gigabytes << 30, 1, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transcripts t;
        const QString file = "claude/projects/p/s.jsonl";
        t.append(file, one + two.left(30));
        if (c.holeBytes > 0) {
            QFile sparse(t.path(file));
            ASSERT_TRUE(sparse.resize(qint64(one.size()) + c.holeBytes));
        }
        UsageTracker tracker = t.tracker();
        // A look at the counter reads the counter's own file.
        const quint64 looked = bytesReadByThisThread();
        const quint64 ioFileBytes = bytesReadByThisThread() - looked + 16;
        int passes = 0;
        for (;; ++passes) {
            ASSERT_LT(passes, 100);
            const quint64 before = bytesReadByThisThread();
            EXPECT_EQ(tracker.update(now, calendar).claudeTotal.input, c.firstInput);
            const quint64 read = bytesReadByThisThread() - before;
            EXPECT_LE(read, passLimit);
            if (read <= ioFileBytes)
                break; // nothing but the look at this thread's counter
        }
        EXPECT_LE(passes, int((c.holeBytes >> 20) / (UsageTracker::searchSlices * (UsageTracker::sliceBytes >> 20))) + 2);
        // Once the unended line ends, what follows it is read.
        t.append(file, c.holeBytes > 0 ? "\n" + two : two.mid(30));
        EXPECT_EQ(tracker.update(now, calendar).claudeTotal.input, c.lastInput);
    }
}

TEST(UsageTrackerTest, CodexTotalsLimitsAndMidnight)
{
    Transcripts t;
    const QDateTime now = local(2025, 3, 7, 22);
    const QDateTime yesterday = local(2025, 3, 6, 23);
    const QByteArray limits5 = R"({"primary":{"used_percent":5,"window_minutes":300,"resets_at":1741359600.5},"secondary":{"used_percent":"x"}})";
    const QByteArray limits9 = R"({"primary":{"used_percent":9}})";
    t.append("codex/sessions/2025/03/07/new.jsonl",
        codexContext(now.addSecs(-900), "session_meta", R"({"cwd":"/w/other","model":"ignored"})")
            + codexContext(now.addSecs(-800), "turn_context", R"({"cwd":"/w/app","model":"m"})")
            + codexTokenLine(now.addSecs(-700), 1200) + codexTokenLine(now.addSecs(-600), 3000, limits5)
            + codexTokenLine(now.addSecs(-500), 3000) + codexContext(now.addSecs(-450), "turn_context", R"({"cwd":"/w/app2"})")
            + codexTokenLine(now.addSecs(-400), 3500));
    t.append("codex/sessions/2025/03/06/old.jsonl",
        codexTokenLine(yesterday, 1000, limits9) + codexTokenLine(now.addSecs(-300), 1500)
            + codexTokenLine(now.addSecs(-200), 1400) + codexTokenLine(now.addSecs(-100), 1600, limits9)
            + codexTokenLine(now.addSecs(-50), std::nullopt, R"({})"));
    UsageTracker tracker = t.tracker();
    const UsageSnapshot snapshot = tracker.update(now, calendar);
    EXPECT_EQ(snapshot.byKey.value({"app", "codex", "m"}), (TokenUsage {3000, 0, 0, 0, 0}));
    EXPECT_EQ(snapshot.byKey.value({"app2", "codex", "m"}).input, 500);
    // Before any context line: no project, no model. The fall and rise
    // counts once: 1500 and then 1600 over the highest total of 1000 + 500.
    EXPECT_EQ(snapshot.byKey.value({"—", "codex", ""}).input, 600);
    EXPECT_EQ(snapshot.codexTokens, 3500 + 600);
    qint64 perKey = 0;
    for (auto it = snapshot.byKey.cbegin(); it != snapshot.byKey.cend(); ++it)
        perKey += it->input;
    EXPECT_EQ(perKey, snapshot.codexTokens);
    // The newest reading of today, from whichever file, even one that names
    // no window; yesterday's reading is not taken.
    ASSERT_TRUE(snapshot.codexLimits);
    EXPECT_EQ(*snapshot.codexLimits, CodexLimits {});
    ASSERT_EQ(snapshot.codexLimitSamples.size(), 3);
    EXPECT_EQ(snapshot.codexLimitSamples[1].limits.primary->usedPercent, 9);
    const CodexLimits::Window first = *snapshot.codexLimitSamples.first().limits.primary;
    EXPECT_EQ(first.windowMinutes, 300);
    EXPECT_EQ(first.resetsAt, QDateTime::fromMSecsSinceEpoch(1741359600500, QTimeZone::utc()));
    EXPECT_FALSE(snapshot.codexLimitSamples.first().limits.secondary);

    // After midnight the files are read again: yesterday's growth is not
    // today's, the samples of the last six hours stay.
    const QDateTime after = local(2025, 3, 8, 0, 30);
    t.append("codex/sessions/2025/03/06/old.jsonl", codexTokenLine(after.addSecs(-60), 1700));
    const UsageSnapshot next = tracker.update(after, calendar);
    EXPECT_EQ(next.day, "2025-03-08");
    EXPECT_EQ(next.codexTokens, 100);
    EXPECT_EQ(next.byKey.value({"—", "codex", ""}).input, 100);
    EXPECT_EQ(next.codexLimitSamples.size(), 3);
    EXPECT_FALSE(next.codexLimits);
    // Six hours on, the old samples are gone.
    EXPECT_TRUE(tracker.update(local(2025, 3, 8, 9), calendar).codexLimitSamples.isEmpty());
}

TEST(UsageTrackerTest, BackfillSumsWantedDays)
{
    Transcripts t;
    const QDateTime d1 = local(2025, 3, 1, 12);
    const QDateTime d2 = local(2025, 3, 2, 12);
    const QDateTime d3 = local(2025, 3, 3, 12);
    t.append("claude/projects/p/a.jsonl",
        claudeLine({.id = "msg_1", .usage = R"({"input_tokens":1})", .at = d1})
            + claudeLine({.id = "msg_2", .usage = R"({"input_tokens":2})", .at = d2})
            + claudeLine({.id = "", .request = "", .usage = R"({"input_tokens":30})", .at = d3})
            + claudeLine({.id = "", .request = "", .usage = R"({"input_tokens":30})", .at = d3})
            + R"({"timestamp":"yesterday","message":{"id":"msg_9","usage":{"input_tokens":5}}})" + "\n");
    // The same message in a later file counts once, on that copy's day and project.
    t.append("claude/projects/p/b.jsonl",
        claudeLine({.id = "msg_1", .cwd = "/w/moved", .usage = R"({"input_tokens":1})", .at = d3}));
    t.append("codex/sessions/s.jsonl",
        codexTokenLine(d1, 100) + codexTokenLine(d2.addSecs(-1), 250) + codexTokenLine(d2, 250) + codexTokenLine(d3, 400));
    // A last line without its line feed still counts.
    t.append("codex/sessions/t.jsonl", codexTokenLine(d3, 7).chopped(1));

    EXPECT_TRUE(UsageTracker::backfill({}, t.claudeRoot(), t.codexRoot(), calendar).isEmpty());
    const auto days = UsageTracker::backfill({d1, d3}, t.claudeRoot(), t.codexRoot(), calendar);
    EXPECT_FALSE(days.contains("2025-03-02"));
    EXPECT_EQ(days.value("2025-03-01").value({"—", "codex", ""}).input, 100);
    const QHash<UsageKey, TokenUsage> third = days.value("2025-03-03");
    EXPECT_EQ(third.value({"—", "codex", ""}).input, 150 + 7);
    EXPECT_EQ(third.value({"app", "claude", "claude-sonnet-4-5"}).input, 60); // the id-less lines each once
    // Either copy of msg_1 may be read last, but it counts only once.
    const bool onFirst = days.value("2025-03-01").value({"app", "claude", "claude-sonnet-4-5"}).input == 1;
    const bool onThird = third.value({"moved", "claude", "claude-sonnet-4-5"}).input == 1;
    EXPECT_NE(onFirst, onThird);
}

// A message streamed to the transcript is written on several lines with the
// same ids; each line holds the usage so far. Today's figures and the rebuilt
// days keep the copy read last: the largest while the usage grows, and also
// when a later copy is smaller.
TEST(UsageTrackerTest, RepeatedLinesCountTheLaterCopy)
{
    struct Case {
        const char* name;
        qint64 first;
        qint64 second;
    };
    for (const Case& c : {Case {"growing", 5, 120}, Case {"equal", 120, 120}, Case {"shrinking", 120, 5}}) {
        SCOPED_TRACE(c.name);
        Transcripts t;
        const QDateTime now = local(2025, 3, 7, 15);
        const QDateTime yesterday = local(2025, 3, 6, 15);
        const auto pair = [&c](const QDateTime& at, const QByteArray& id) {
            const auto usage = [](qint64 output) {
                return R"({"input_tokens":3,"cache_read_input_tokens":50,"output_tokens":)" + QByteArray::number(output) + "}";
            };
            return claudeLine({.id = id, .usage = usage(c.first), .at = at})
                + claudeLine({.id = id, .usage = usage(c.second), .at = at.addMSecs(400)});
        };
        t.append("claude/projects/p/a.jsonl", pair(yesterday, "msg_y") + pair(now.addSecs(-60), "msg_t"));
        const UsageKey app {"app", "claude", "claude-sonnet-4-5"};

        UsageTracker tracker = t.tracker();
        const TokenUsage today = tracker.update(now, calendar).byKey.value(app);
        EXPECT_EQ(today.output, c.second);
        EXPECT_EQ(today.input, 3);
        EXPECT_EQ(today.cacheRead, 50);
        const auto days = UsageTracker::backfill({yesterday}, t.claudeRoot(), t.codexRoot(), calendar);
        EXPECT_EQ(days.value("2025-03-06").value(app).output, c.second);
        EXPECT_EQ(days.value("2025-03-06").value(app).cacheRead, 50);
    }
}

// Token counts equal, costs equal up to the order they were added in.
void expectSameDays(const QHash<QString, QHash<UsageKey, TokenUsage>>& a, const QHash<QString, QHash<UsageKey, TokenUsage>>& b)
{
    ASSERT_EQ(a.keys().size(), b.keys().size());
    for (auto day = a.cbegin(); day != a.cend(); ++day) {
        SCOPED_TRACE(day.key().toStdString());
        ASSERT_TRUE(b.contains(day.key()));
        const QHash<UsageKey, TokenUsage>& other = b[day.key()];
        ASSERT_EQ(day->size(), other.size());
        for (auto it = day->cbegin(); it != day->cend(); ++it) {
            const TokenUsage theirs = other.value(it.key());
            EXPECT_EQ((std::array {it->input, it->output, it->cacheWrite, it->cacheRead}),
                (std::array {theirs.input, theirs.output, theirs.cacheWrite, theirs.cacheRead}));
            EXPECT_NEAR(it->cost, theirs.cost, 1e-9);
        }
    }
}

// A day's first update reads every file modified that day from its start;
// given the past days, it gathers their usage on the way, and the rebuild
// then reads only the other files: the same figures as reading everything
// again, each file read once.
TEST(UsageTrackerTest, AColdStartReadsEachFileOnce)
{
    Transcripts t;
    const QDateTime now = local(2025, 3, 7, 15);
    const QDateTime d1 = local(2025, 3, 4, 9);
    const QDateTime d2 = local(2025, 3, 5, 23, 30);
    const QDateTime d3 = local(2025, 3, 6, 12);
    // Lines that carry no usage make up most of the bytes, as in real transcripts.
    const QByteArray padding = R"({"type":"user","message":{"content":")" + QByteArray(60000, 'x') + "\"}}\n";
    // Modified today: lines of past days and of today, a message repeated
    // across two files, a last line without its line feed.
    t.append("claude/projects/p/today.jsonl",
        padding + claudeLine({.id = "msg_1", .usage = R"({"input_tokens":1})", .at = d1}) + padding
            + claudeLine({.id = "msg_2", .usage = R"({"input_tokens":2})", .at = d2})
            + claudeLine({.id = "", .request = "", .usage = R"({"input_tokens":30})", .at = d3})
            + claudeLine({.id = "msg_3", .usage = R"({"output_tokens":7})", .at = now.addSecs(-60)}) + padding
            + claudeLine({.id = "msg_4", .usage = R"({"input_tokens":400})", .at = d3}).chopped(1));
    t.append("codex/sessions/s.jsonl",
        codexContext(d1, "turn_context", R"({"cwd":"/w/api","model":"gpt-5"})") + codexTokenLine(d1, 100)
            + codexTokenLine(d3, 250) + codexTokenLine(now.addSecs(-30), 400));
    // Last modified yesterday: only the rebuild reads it.
    t.append("claude/projects/q/yesterday.jsonl",
        padding + claudeLine({.id = "msg_2", .usage = R"({"input_tokens":2})", .at = d2})
            + claudeLine({.id = "msg_5", .usage = R"({"input_tokens":50})", .at = d3}));
    const QDateTime yesterday = local(2025, 3, 6, 18);
    {
        QFile file(t.path("claude/projects/q/yesterday.jsonl"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(yesterday, QFileDevice::FileModificationTime));
    }
    qint64 total = 0;
    for (const char* file : {"claude/projects/p/today.jsonl", "codex/sessions/s.jsonl", "claude/projects/q/yesterday.jsonl"})
        total += QFileInfo(t.path(file)).size();

    const QDateTime dayStart = calendar.startOfDay(now);
    const QList<QDateTime> window = DayKey::days(calendar.addingDays(dayStart, -30), calendar.addingDays(dayStart, -1), calendar);
    const auto separately = UsageTracker::backfill(window, t.claudeRoot(), t.codexRoot(), calendar);
    UsageTracker alone = t.tracker();
    const UsageSnapshot todayAlone = alone.update(now, calendar);

    const qint64 before = test::bytesRead();
    UsageDays gathered(window, calendar);
    UsageTracker tracker = t.tracker();
    const UsageSnapshot today = tracker.update(now, calendar, &gathered);
    const auto days = UsageTracker::backfill(gathered, window, t.claudeRoot(), t.codexRoot());
    const qint64 read = test::bytesRead() - before;

    EXPECT_EQ(today, todayAlone);
    EXPECT_EQ(today.claudeTotal.output, 7);
    expectSameDays(days, separately);
    // msg_2 counts once; the unended line and the file of yesterday count too.
    const qint64 claudeInput = days.value("2025-03-04").value({"app", "claude", "claude-sonnet-4-5"}).input
        + days.value("2025-03-05").value({"app", "claude", "claude-sonnet-4-5"}).input
        + days.value("2025-03-06").value({"app", "claude", "claude-sonnet-4-5"}).input;
    EXPECT_EQ(claudeInput, 1 + 2 + 30 + 400 + 50);
    EXPECT_EQ(days.value("2025-03-06").value({"api", "codex", "gpt-5"}).input, 150);
    // Each file once (the unended last line twice: searched, then taken).
    EXPECT_LT(read, total + total / 4) << "read " << read << " of " << total << " bytes";

    // Only some of the days wanted: the others are left out.
    UsageDays again(window, calendar);
    UsageTracker next = t.tracker();
    next.update(now, calendar, &again);
    const auto some = UsageTracker::backfill(again, {d1}, t.claudeRoot(), t.codexRoot());
    EXPECT_EQ(some.keys(), QStringList {"2025-03-04"});
}

// A transcript another program made hostile is passed over by every reader
// of the tracker (the update, the gathering of past days, the rebuild), in
// time, and the other transcripts still count.
TEST(UsageTrackerTest, HostileTranscriptsArePassedOver)
{
    const QDateTime now = local(2025, 3, 7, 15);
    const QDateTime past = local(2025, 3, 5, 10);
    const QDateTime dayStart = calendar.startOfDay(now);
    const QList<QDateTime> window = DayKey::days(calendar.addingDays(dayStart, -30), calendar.addingDays(dayStart, -1), calendar);
    for (const test::Hostile kind : test::allHostile()) {
        SCOPED_TRACE(test::hostileName(kind));
        Transcripts t;
        t.append("claude/projects/p/good.jsonl",
            claudeLine({.id = "msg_p", .at = past}) + claudeLine({.id = "msg_t", .at = now.addSecs(-60)}));
        t.append("codex/sessions/good.jsonl", codexTokenLine(past, 100) + codexTokenLine(now.addSecs(-60), 160));
        const QString claudeHostile = t.path("claude/projects/p/bad.jsonl");
        const QString codexHostile = t.path("codex/sessions/bad.jsonl");
        test::makeHostile(claudeHostile, kind);
        test::makeHostile(codexHostile, kind);

        UsageSnapshot today;
        QHash<QString, QHash<UsageKey, TokenUsage>> gatheredDays;
        QHash<QString, QHash<UsageKey, TokenUsage>> days;
        ASSERT_TRUE(test::returnsInTime(
            [&] {
                UsageDays gathered(window, calendar);
                UsageTracker tracker = t.tracker();
                today = tracker.update(now, calendar, &gathered);
                gatheredDays = UsageTracker::backfill(gathered, window, t.claudeRoot(), t.codexRoot());
                days = UsageTracker::backfill(window, t.claudeRoot(), t.codexRoot(), calendar);
            },
            claudeHostile));
        EXPECT_EQ(today.claudeTotal.input, 10);
        EXPECT_EQ(today.codexTokens, 60);
        for (const auto* rebuilt : {&gatheredDays, &days}) {
            EXPECT_EQ(rebuilt->value("2025-03-05").value({"app", "claude", "claude-sonnet-4-5"}).input, 10);
            EXPECT_EQ(rebuilt->value("2025-03-05").value({"—", "codex", ""}).input, 100);
        }
    }
}

// Token counts equal, costs equal up to the order they were added in.
void expectSameSnapshot(const UsageSnapshot& kept, const UsageSnapshot& fresh)
{
    const auto same = [](const TokenUsage& a, const TokenUsage& b) {
        EXPECT_EQ((std::array {a.input, a.output, a.cacheWrite, a.cacheRead}),
            (std::array {b.input, b.output, b.cacheWrite, b.cacheRead}));
        EXPECT_NEAR(a.cost, b.cost, 1e-9);
    };
    same(kept.claudeTotal, fresh.claudeTotal);
    ASSERT_EQ(QSet<QString>(kept.claudeBySession.keyBegin(), kept.claudeBySession.keyEnd()),
        QSet<QString>(fresh.claudeBySession.keyBegin(), fresh.claudeBySession.keyEnd()));
    for (auto it = fresh.claudeBySession.cbegin(); it != fresh.claudeBySession.cend(); ++it)
        same(kept.claudeBySession.value(it.key()), *it);
    ASSERT_EQ(QSet<UsageKey>(kept.byKey.keyBegin(), kept.byKey.keyEnd()),
        QSet<UsageKey>(fresh.byKey.keyBegin(), fresh.byKey.keyEnd()));
    for (auto it = fresh.byKey.cbegin(); it != fresh.byKey.cend(); ++it)
        same(kept.byKey.value(it.key()), *it);
    // Equal times may come in either order.
    const auto points = [](const UsageSnapshot& snapshot) {
        QList<std::tuple<qint64, QString, double>> sorted;
        for (const CostSample& sample : snapshot.claudeRecent)
            sorted.append({sample.at.toMSecsSinceEpoch(), sample.project, sample.cost});
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    };
    EXPECT_EQ(points(kept), points(fresh));
    for (qsizetype i = 1; i < kept.claudeRecent.size(); ++i)
        EXPECT_LE(kept.claudeRecent[i - 1].at, kept.claudeRecent[i].at);
    EXPECT_EQ(kept.codexTokens, fresh.codexTokens);
    EXPECT_EQ(kept.codexLimits, fresh.codexLimits);
}

// A tracker kept across updates, which looks only at the files that changed
// and keeps its sums up to date, comes to the same figures as a new tracker
// reading everything, after each kind of change: lines appended, a new file
// in a new folder, the same message written again with more usage, a file
// replaced by another, a line finished in a second write, a Codex
// session growing, and the hour's cost points moving on.
TEST(UsageTrackerTest, AKeptTrackerMatchesAFreshReadAfterEachChange)
{
    Transcripts t;
    const QDateTime start = local(2025, 3, 7, 15);
    const auto usage = [](qint64 output) {
        return R"({"input_tokens":7,"cache_creation_input_tokens":11,"output_tokens":)" + QByteArray::number(output) + "}";
    };
    const auto line = [&](const QByteArray& id, const QByteArray& session, qint64 output, const QDateTime& at) {
        return claudeLine({.id = id, .request = "req_" + id, .session = session, .usage = usage(output), .at = at});
    };
    t.append("claude/projects/p/a.jsonl", line("m1", "s1", 5, start.addSecs(-4000)) + line("m2", "s1", 6, start.addSecs(-60)));
    t.append("claude/projects/q/b.jsonl", line("m3", "s2", 7, start.addSecs(-30)));
    t.append("codex/sessions/2025/03/07/r.jsonl",
        codexContext(start.addSecs(-100), "turn_context", R"({"cwd":"/w/app","model":"gpt-5"})")
            + codexTokenLine(start.addSecs(-90), 100));

    struct Step {
        const char* name;
        std::function<void()> change;
        int minutesLater;
    };
    const QList<Step> steps {
        {"nothing changed", [] {}, 0},
        {"a line appended", [&] { t.append("claude/projects/p/a.jsonl", line("m4", "s1", 8, start.addSecs(10))); }, 1},
        {"a file in a new folder",
            [&] { t.append("claude/projects/r/deep/c.jsonl", line("m5", "s3", 9, start.addSecs(20))); }, 1},
        {"the same message again, with more",
            [&] { t.append("claude/projects/q/b.jsonl", line("m3", "s2", 70, start.addSecs(25))); }, 1},
        {"a file replaced",
            [&] {
                t.replace("claude/projects/p/a.jsonl",
                    line("m1", "s1", 5, start.addSecs(-4000)) + line("m2", "s1", 6, start.addSecs(-60))
                        + line("m4", "s1", 8, start.addSecs(10)) + line("m6", "s1", 4, start.addSecs(40)));
            },
            1},
        {"half a line", [&] { t.append("claude/projects/q/b.jsonl", line("m7", "s2", 3, start.addSecs(50)).chopped(30)); }, 1},
        {"the line finished", [&] { t.append("claude/projects/q/b.jsonl", line("m7", "s2", 3, start.addSecs(50)).right(30)); }, 1},
        {"a Codex session grew", [&] { t.append("codex/sessions/2025/03/07/r.jsonl", codexTokenLine(start.addSecs(60), 180)); }, 1},
        {"the hour moved past the first lines", [] {}, 50},
    };
    UsageTracker kept = t.tracker();
    QDateTime now = start;
    kept.update(now, calendar);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        now = now.addSecs(60 * step.minutesLater);
        // The monitor updates a copy and keeps it.
        UsageTracker copy = kept;
        const UsageSnapshot snapshot = copy.update(now, calendar);
        kept = copy;
        UsageTracker fresh = t.tracker();
        expectSameSnapshot(snapshot, fresh.update(now, calendar));
    }
    EXPECT_EQ(kept.update(now, calendar).claudeTotal.output, 5 + 6 + 70 + 8 + 9 + 4 + 3);
}

// The lines selected for one marker are exactly the lines holding it,
// wherever it stands: at a line's start or end, across the blocks the search
// tests at once, near the buffer's end, in buffers shorter than a block, and
// beside near misses that hold only its first or last byte.
TEST(UsageTrackerTest, SelectedLinesAreThoseHoldingTheMarker)
{
    const QByteArray marker = R"("usage":{)";
    const QList<QByteArray> pieces {marker, R"("usage":[)", R"(xusage":{)", "\"", "{", "ab", "\"usage\"", R"("usag":{)"};
    quint32 state = 12345;
    const auto next = [&state](quint32 bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    for (int round = 0; round < 400; ++round) {
        QByteArray buffer;
        const int lines = 1 + int(next(6));
        for (int l = 0; l < lines; ++l) {
            const int parts = int(next(8));
            for (int p = 0; p < parts; ++p)
                buffer += next(3) == 0 ? QByteArray(int(next(20)), 'x') : pieces[qsizetype(next(quint32(pieces.size())))];
            if (l + 1 < lines || next(2) == 0)
                buffer += '\n';
        }
        QList<QByteArray> expected;
        for (const QByteArray& line : buffer.split('\n')) {
            if (line.contains(marker))
                expected.append(line);
        }
        QList<QByteArray> selected;
        UsageTracker::forEachLine(buffer, {marker}, [&](QByteArrayView line, qsizetype offset) {
            EXPECT_EQ(QByteArrayView(buffer).sliced(offset, line.size()), line);
            selected.append(line.toByteArray());
        });
        ASSERT_EQ(selected, expected) << buffer.toStdString();
    }
}

} // namespace
} // namespace pomarel
