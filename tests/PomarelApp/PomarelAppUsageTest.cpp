// The running program (offscreen, a private home holding a generated corpus of
// transcripts) keeps the same figures in its day files as the tracker and the
// rebuild of past days compute on their own from the same files.

#include "Model/DayAggregate.h"
#include "Model/DayKey.h"
#include "Services/Usage/UsageHistoryStore.h"
#include "Services/Usage/UsageTracker.h"
#include "Support/TempHome.h"
#include "Support/TestPaths.h"
#include "Support/UsageCorpus.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <cmath>
#include <csignal>

namespace pomarel {
namespace {

// Polls `condition` every 100 ms for up to `ms`.
template <typename Condition> bool within(int ms, Condition condition)
{
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
    return true;
}

// The same rows: equal counts, and costs equal up to the order in which the
// same figures were summed.
::testing::AssertionResult sameRows(const QList<DayAggregate::Usage>& a, const QList<DayAggregate::Usage>& b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << a.size() << " rows against " << b.size();
    for (qsizetype i = 0; i < a.size(); ++i) {
        DayAggregate::Usage x = a[i];
        DayAggregate::Usage y = b[i];
        if (std::abs(x.costUSD - y.costUSD) > 1e-9 * std::max(1.0, std::abs(y.costUSD)))
            return ::testing::AssertionFailure() << "row " << i << " costs " << x.costUSD << " against " << y.costUSD;
        x.costUSD = y.costUSD = 0;
        if (!(x == y))
            return ::testing::AssertionFailure() << "row " << i << " (" << x.project.toStdString() << ", "
                                                 << x.model.toStdString() << ") differs";
    }
    return ::testing::AssertionSuccess();
}

TEST(PomarelAppUsageTest, DayFilesHoldWhatTheTrackerReads)
{
    test::TempHome home;
    const QByteArray zone = "Europe/Berlin";
    const Calendar calendar {QTimeZone(zone)};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    test::UsageCorpus::Options options;
    options.claudeRoot = home.file(QStringLiteral(".claude/projects"));
    options.files = 24;
    options.messagesPerFile = 20;
    options.toolResultBytes = 1000;
    options.first = now.addDays(-5);
    options.last = now.addSecs(-120);
    options.withoutIds = 0.05;
    test::UsageCorpus::write(options, calendar);
    const QString codexRoot = home.file(QStringLiteral(".codex/sessions"));

    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TZ"), QString::fromLatin1(zone));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("XCTestConfigurationFilePath"));
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(test::pomarelExecutable(), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    const auto stop = [&] {
        if (app.state() != QProcess::NotRunning) {
            ::kill(pid_t(app.processId()), SIGTERM);
            if (!app.waitForFinished(10000))
                app.kill();
        }
    };

    const UsageHistoryStore store(home.file(QStringLiteral(".local/share/Pomarel/history")));
    const QString today = calendar.dayKey(QDateTime::currentDateTimeUtc());
    const QDateTime startOfToday = calendar.startOfDay(QDateTime::currentDateTimeUtc());
    const QList<QDateTime> past
        = DayKey::days(calendar.addingDays(startOfToday, -30), calendar.addingDays(startOfToday, -1), calendar);
    const bool written = within(30000, [&] {
        if (!store.read(today))
            return false;
        return std::all_of(past.cbegin(), past.cend(), [&](const QDateTime& day) {
            const std::optional<DayAggregate> record = store.read(calendar.dayKey(day));
            return record && record->complete;
        });
    });
    stop();
    ASSERT_TRUE(written) << app.readAll().toStdString();

    // Today, as the tracker reads it alone.
    UsageTracker tracker(options.claudeRoot, codexRoot);
    const UsageSnapshot snapshot = tracker.update(QDateTime::currentDateTimeUtc(), calendar);
    const std::optional<DayAggregate> todays = store.read(today);
    ASSERT_TRUE(todays);
    EXPECT_FALSE(todays->complete);
    EXPECT_TRUE(sameRows(todays->usage, DayAggregate(today, snapshot.byKey, {}, false).usage));

    // The past days, as the rebuild computes them alone.
    const auto rebuilt = UsageTracker::backfill(past, options.claudeRoot, codexRoot, calendar);
    int withUsage = 0;
    for (const QDateTime& day : past) {
        const QString key = calendar.dayKey(day);
        const std::optional<DayAggregate> record = store.read(key);
        ASSERT_TRUE(record) << key.toStdString();
        EXPECT_TRUE(sameRows(record->usage, DayAggregate(key, rebuilt.value(key), {}, true).usage)) << key.toStdString();
        withUsage += record->usage.isEmpty() ? 0 : 1;
        const QFileInfo file(*store.path(key));
        EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions {});
    }
    EXPECT_GE(withUsage, 4);
}

} // namespace
} // namespace pomarel
