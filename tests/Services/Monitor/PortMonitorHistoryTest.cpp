// The usage schedule's day files: past days rebuilt from the transcripts
// (a broken file replaced, an incomplete one keeping its waits), today's
// record written from the live figures, a snapshot's record going to the
// snapshot's own day, and how long the finishing steps hold the main thread.

#include "Model/DayKey.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Monitor/PortMonitor.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"
#include "Support/UsageCorpus.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/inotify.h>
#include <unistd.h>

namespace pomarel {
namespace {

using namespace std::chrono_literals;
using test::eventually;

class PortMonitorHistoryTest : public ::testing::Test {
protected:
    PortMonitorHistoryTest()
        : defaults(home.file(QStringLiteral("defaults.ini")), QSettings::IniFormat)
        , settings(&defaults)
        , calendar(QTimeZone("Europe/Berlin"))
        , store(home.file(QStringLiteral("history")))
    {
        settings.setWeeklyReportEnabled(false);
        environment = PortMonitor::Environment::live();
        environment.scanPorts = [] { return QtFuture::makeReadyFuture(PortScanner::Result {}); };
        environment.listContainers = [] { return std::optional<QList<Container>> {}; };
        environment.panelWindowOnScreen = [] { return false; };
        environment.sleep = [](std::chrono::milliseconds, QObject*, std::function<void()>) {};
        environment.calendar = [this] { return calendar; };
        environment.claudeTranscripts = home.file(QStringLiteral(".claude/projects"));
        environment.codexTranscripts = home.file(QStringLiteral(".codex/sessions"));
    }

    QString dayKey(int daysAgo) const
    {
        return calendar.dayKey(calendar.addingDays(QDateTime::currentDateTimeUtc(), -daysAgo));
    }

    test::TempHome home;
    QSettings defaults;
    AppSettings settings;
    Calendar calendar;
    UsageHistoryStore store;
    PortMonitor::Environment environment;
};

TEST_F(PortMonitorHistoryTest, PastDaysAreRebuiltAndTodayIsWrittenWithoutHoldingTheMainThread)
{
    test::UsageCorpus::Options options;
    options.claudeRoot = home.file(QStringLiteral(".claude/projects"));
    options.files = 30;
    options.messagesPerFile = 30;
    options.toolResultBytes = 3000;
    options.last = QDateTime::currentDateTimeUtc().addSecs(-60);
    options.first = options.last.addDays(-4);
    test::UsageCorpus::write(options, calendar);

    // Day -2: a broken file; day -3: an incomplete record with a wait.
    home.write(QStringLiteral("history/%1.json").arg(dayKey(2)), "{\"version\":1,");
    DayAggregate incomplete(dayKey(3), {}, {{QStringLiteral("Claude Code · shop"), 90}}, false);
    ASSERT_TRUE(store.write(incomplete));

    PortMonitor monitor(settings, store, environment);
    // How long the finishing steps of an update hold the main thread: from
    // the new figures' publication to the listener, the last step.
    QElapsedTimer finishing;
    double longestMs = 0;
    int refreshes = 0;
    QObject::connect(&monitor, &PortMonitor::usageChanged, [&] { finishing.start(); });
    monitor.onUsageRefresh = [&](std::shared_ptr<const UsageSnapshot>) {
        if (finishing.isValid())
            longestMs = std::max(longestMs, double(finishing.nsecsElapsed()) / 1e6);
        ++refreshes;
    };
    const QFuture<void> pass = monitor.refresh();
    ASSERT_TRUE(eventually([&] { return pass.isFinished() && refreshes == 1 && monitor.isBackfillDone(); }, 20000));
    std::cout << "the usage update's finishing steps held the main thread for " << longestMs << " ms" << std::endl;
    RecordProperty("finish_ms", std::to_string(longestMs));

    ASSERT_TRUE(monitor.usage());
    const QString today = dayKey(0);
    EXPECT_EQ(monitor.usage()->day, today);
    ASSERT_TRUE(eventually([&] { return store.read(today).has_value(); }));
    EXPECT_FALSE(store.read(today)->complete);
    EXPECT_EQ(store.read(today)->usage, DayAggregate(today, monitor.usage()->byKey, {}, false).usage);

    const std::optional<DayAggregate> rebuilt = store.read(dayKey(2));
    ASSERT_TRUE(rebuilt);
    EXPECT_TRUE(rebuilt->complete);
    EXPECT_FALSE(rebuilt->usage.isEmpty());
    const std::optional<DayAggregate> kept = store.read(dayKey(3));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->complete);
    EXPECT_FALSE(kept->usage.isEmpty());
    EXPECT_EQ(kept->waits, incomplete.waits);
    EXPECT_EQ(kept->waitTotalSec, 90);
    for (int daysAgo = 1; daysAgo <= 30; ++daysAgo)
        EXPECT_TRUE(store.read(dayKey(daysAgo)).value_or(DayAggregate()).complete) << daysAgo;
}

// A start reads each transcript once: the first update reads today's files
// from their start and gathers the past days they hold for the rebuild,
// which reads only the files it has not seen.
TEST_F(PortMonitorHistoryTest, AStartReadsEachTranscriptOnce)
{
    test::UsageCorpus::Options options;
    options.claudeRoot = home.file(QStringLiteral(".claude/projects"));
    options.files = 12;
    options.messagesPerFile = 20;
    options.toolResultBytes = 2000;
    options.last = QDateTime::currentDateTimeUtc().addSecs(-60);
    options.first = options.last.addDays(-6);
    options.growingRepeats = true;
    const test::UsageCorpus::Totals corpus = test::UsageCorpus::write(options, calendar);

    // Every opening of a transcript, counted per file.
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    QHash<int, QString> folders;
    for (const QFileInfo& folder : QDir(options.claudeRoot).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        folders.insert(::inotify_add_watch(watcher, QFile::encodeName(folder.filePath()).constData(), IN_OPEN),
            folder.filePath());
    ASSERT_FALSE(folders.contains(-1));

    PortMonitor monitor(settings, store, environment);
    const QFuture<void> pass = monitor.refresh();
    ASSERT_TRUE(eventually([&] { return pass.isFinished() && monitor.usage() && monitor.isBackfillDone(); }, 20000));

    QHash<QString, int> opened;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(watcher, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && !(event->mask & IN_ISDIR))
                opened[folders.value(event->wd) + u'/' + QString::fromUtf8(event->name)] += 1;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watcher);
    EXPECT_EQ(opened.size(), options.files);
    for (auto it = opened.cbegin(); it != opened.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();

    // What was rebuilt is what the corpus holds.
    for (int daysAgo = 1; daysAgo <= 6; ++daysAgo) {
        const QString day = dayKey(daysAgo);
        QHash<QString, qint64> output;
        for (const DayAggregate::Usage& row : store.read(day).value_or(DayAggregate()).usage)
            output[row.model] += row.output;
        for (auto it = corpus.byDayModel.value(day).cbegin(); it != corpus.byDayModel.value(day).cend(); ++it)
            EXPECT_EQ(output.value(it.key()), it->output) << day.toStdString() << " " << it.key().toStdString();
    }
}

TEST_F(PortMonitorHistoryTest, ASnapshotIsWrittenToItsOwnDay)
{
    PortMonitor monitor(settings, store, environment);
    UsageSnapshot lastNight;
    lastNight.day = dayKey(1);
    lastNight.byKey.insert(UsageKey {"shop", "claude", "claude-sonnet-4-5"}, TokenUsage {10, 20, 30, 40, 0.5});
    // Written after midnight (as at quit, or when the update finished past
    // it): the figures still belong to the day before.
    monitor.flushHistory(&lastNight, true, QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(eventually([&] { return store.read(lastNight.day).has_value(); }));
    EXPECT_EQ(store.read(lastNight.day)->usage, DayAggregate(lastNight.day, lastNight.byKey, {}, false).usage);
    EXPECT_FALSE(store.read(dayKey(0)));

    // A key that is not a day never becomes a file.
    UsageSnapshot forged = lastNight;
    forged.day = QStringLiteral("../../x-1-2-3");
    monitor.flushHistory(&forged, true, QDateTime::currentDateTimeUtc());
    QTest::qWait(100);
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("x-1-2-3.json"))));
    EXPECT_EQ(QDir(store.folder()).entryList(QDir::Files).size(), 1);
}

// The program started again during the day: the waits today's record holds
// from before count in today's totals, and the record written next keeps
// them, with the same agent's later waits under its label added in.
TEST_F(PortMonitorHistoryTest, TodaysEarlierWaitsSurviveARestart)
{
    settings.setHistoryEnabled(true);
    const QString today = dayKey(0);
    DayAggregate before(today, {}, {{QStringLiteral("Claude Code · shop"), 120}, {QStringLiteral("Codex · api"), 30}},
        false);
    ASSERT_TRUE(store.write(before));

    PortMonitor monitor(settings, store, environment);
    ASSERT_TRUE(eventually([&] { return monitor.waits().totalToday() == 150; }))
        << monitor.waits().totalToday();
    int refreshes = 0;
    monitor.onUsageRefresh = [&](std::shared_ptr<const UsageSnapshot>) { ++refreshes; };
    const QFuture<void> pass = monitor.refresh();
    ASSERT_TRUE(eventually([&] { return pass.isFinished() && refreshes == 1; }, 20000));
    monitor.flushHistory(nullptr, true, QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(eventually([&] {
        const std::optional<DayAggregate> written = store.read(today);
        return written && written->waitTotalSec == 150;
    })) << store.read(today).value_or(DayAggregate()).waitTotalSec;
    QList<DayAggregate::Wait> waits = store.read(today)->waits;
    std::sort(waits.begin(), waits.end(), [](const auto& a, const auto& b) { return a.label < b.label; });
    EXPECT_EQ(waits, (QList<DayAggregate::Wait> {{QStringLiteral("Claude Code · shop"), 120},
                         {QStringLiteral("Codex · api"), 30}}));
}

// A port listing that fails (lsof missing, failing or hanging) stops
// nothing that depends on the agents: usage is read, today's record written,
// the visible-refresh callback runs; the error is shown.
TEST_F(PortMonitorHistoryTest, UsageGoesOnWhenThePortListingFails)
{
    settings.setHistoryEnabled(true);
    environment.scanPorts = [] {
        return QtFuture::makeReadyFuture(PortScanner::Result(PortScannerError {PortScannerError::Kind::notStarted}));
    };
    environment.panelWindowOnScreen = [] { return true; };
    PortMonitor monitor(settings, store, environment);
    monitor.setPanelOpen(true);
    int refreshes = 0;
    int visibleRefreshes = 0;
    monitor.onUsageRefresh = [&](std::shared_ptr<const UsageSnapshot>) { ++refreshes; };
    monitor.onVisibleRefresh = [&] { ++visibleRefreshes; };
    const QFuture<void> pass = monitor.refresh();
    ASSERT_TRUE(eventually([&] { return pass.isFinished() && refreshes >= 1; }, 20000))
        << refreshes << " " << visibleRefreshes << " " << pass.isFinished();
    EXPECT_GE(visibleRefreshes, 1);
    EXPECT_TRUE(monitor.lastError());
    ASSERT_TRUE(monitor.usage());
    EXPECT_TRUE(eventually([&] { return store.read(dayKey(0)).has_value(); }));
}

} // namespace
} // namespace pomarel
