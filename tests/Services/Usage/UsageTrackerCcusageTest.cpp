// An independent reader of the same transcripts: ccusage (pinned, its native
// build) and the tracker's rebuild of past days count the same tokens per day
// and model on a generated corpus, in the same time zone.

#include "Services/Usage/UsageTracker.h"

#include "Model/DayKey.h"
#include "Shared/JsonCoding.h"
#include "Support/NpmTool.h"
#include "Support/TempHome.h"
#include "Support/UsageCorpus.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

void expectSameTokens(const QString& program, bool growingRepeats)
{
    test::TempHome home;
    const QByteArray zone = "America/New_York";
    const Calendar calendar {QTimeZone(zone)};
    const QDateTime last = QDateTime::currentDateTimeUtc().addDays(-1);
    test::UsageCorpus::Options options;
    options.claudeRoot = home.file(QStringLiteral(".claude/projects"));
    options.files = 12;
    options.messagesPerFile = 30;
    options.toolResultBytes = 1500;
    options.first = last.addDays(-5);
    options.last = last;
    options.seed = 7;
    // Lines without ids count once each for both readers.
    options.withoutIds = 0.1;
    options.growingRepeats = growingRepeats;
    const test::UsageCorpus::Totals corpus = test::UsageCorpus::write(options, calendar);

    QList<QDateTime> days;
    for (const QDateTime& day : DayKey::days(options.first, options.last, calendar))
        days.append(day);
    const auto ours = UsageTracker::backfill(
        days, options.claudeRoot, home.file(QStringLiteral(".codex/sessions")), calendar);

    QProcess ccusage;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("CLAUDE_CONFIG_DIR"), home.file(QStringLiteral(".claude")));
    environment.insert(QStringLiteral("CODEX_HOME"), home.file(QStringLiteral(".codex")));
    environment.insert(QStringLiteral("TZ"), QString::fromLatin1(zone));
    ccusage.setProcessEnvironment(environment);
    ccusage.start(program,
        {QStringLiteral("daily"), QStringLiteral("--json"), QStringLiteral("--offline"), QStringLiteral("-z"),
            QString::fromLatin1(zone)});
    ASSERT_TRUE(ccusage.waitForFinished(60000));
    const QByteArray output = ccusage.readAllStandardOutput();
    ASSERT_EQ(ccusage.exitCode(), 0) << ccusage.readAllStandardError().toStdString();
    const std::optional<QJsonValue> report = JsonCoding::decode(output);
    ASSERT_TRUE(report && report->isObject()) << output.left(2000).toStdString();

    // Their figures per day and model.
    QHash<QString, QHash<QString, TokenUsage>> theirs;
    for (const QJsonValue& row : report->toObject().value("daily").toArray()) {
        const QJsonObject entry = row.toObject();
        const QString day = entry.contains("period") ? entry.value("period").toString() : entry.value("date").toString();
        for (const QJsonValue& breakdown : row.toObject().value("modelBreakdowns").toArray()) {
            const QJsonObject model = breakdown.toObject();
            TokenUsage& usage = theirs[day][model.value("modelName").toString()];
            usage.input += model.value("inputTokens").toInteger();
            usage.output += model.value("outputTokens").toInteger();
            usage.cacheWrite += model.value("cacheCreationTokens").toInteger();
            usage.cacheRead += model.value("cacheReadTokens").toInteger();
        }
    }
    QHash<QString, QHash<QString, TokenUsage>> mine;
    for (auto day = ours.cbegin(); day != ours.cend(); ++day) {
        for (auto key = day->cbegin(); key != day->cend(); ++key) {
            TokenUsage counts = key.value();
            counts.cost = 0;
            mine[day.key()][key.key().model] += counts;
        }
    }
    const auto tokensOnly = [](QHash<QString, QHash<QString, TokenUsage>> table) {
        for (auto& day : table) {
            for (TokenUsage& usage : day)
                usage.cost = 0;
        }
        return table;
    };
    EXPECT_FALSE(mine.isEmpty());
    EXPECT_EQ(mine, tokensOnly(corpus.byDayModel));
    EXPECT_EQ(tokensOnly(theirs), mine) << output.left(3000).toStdString();
}

// A message written on two lines counts once for both readers: ccusage keeps
// the line with the most tokens, the tracker the line read last, which are
// the same line when the usage only grows, as when it is streamed.
TEST(UsageTrackerCcusageTest, SameTokensPerDayAndModel)
{
    const test::NpmTool::ForTest installed = test::NpmTool::installForTest(
        QStringLiteral("ccusage-install.sh"), QStringLiteral("ccusage"), QStringLiteral("20.0.24"), QStringLiteral("ccusage"));
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;
    for (const bool growing : {false, true}) {
        SCOPED_TRACE(growing ? "repeated lines with growing usage" : "repeated lines with equal usage");
        expectSameTokens(installed.program, growing);
    }
}

} // namespace
} // namespace pomarel
