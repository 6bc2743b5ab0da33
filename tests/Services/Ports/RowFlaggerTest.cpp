/*
 * The flagger marks port rows as idle, as left behind by their parent, or as running in a deleted
 * folder. It is called once per scan and keeps streak counters between calls, so the idle tests
 * feed one flagger a series of passes and check the flags after them. Time, parent pids and the
 * folder check are passed in, which makes the results independent of the machine apart from one
 * case that uses the default folder check.
 */
#include "Services/Ports/RowFlagger.h"

#include "Support/PortRowFixtures.h"

#include <gtest/gtest.h>

using namespace pomarel;
using pomarel::test::devRow;

namespace {

// A fixed clock, so that the age of a row is exact to the second.
constexpr quint64 now = 100'000;
const auto everythingExists = [](const QString&) { return true; };

// One call is one pass with a single row. The streaks live in the flagger, so the same object must
// be passed again for a streak to continue.
RowFlags flagsAfter(RowFlagger& flagger, const PortRow& row, double idleHours = 0,
    const QHash<qint32, qint32>& parents = {}, std::function<bool(const QString&)> exists = everythingExists)
{
    return flagger.apply({row}, parents, now, idleHours, exists).first().flags;
}

} // namespace

TEST(RowFlagger, IdleStreaks)
{
    const PortRow quiet = devRow(1);
    PortRow busy = devRow(1);
    busy.cpuPercent = 3.0;
    const RowFlags idle {RowFlag::idle};
    const RowFlags none;

    // Each step: the row seen on this pass and the flags it must get.
    struct Step {
        const PortRow* row;
        RowFlags flags;
    };
    // Going idle and leaving it both take three passes in a row, so one short burst or pause does
    // not flip the flag. The expected flags are those after the pass has been counted.
    const QList<Step> steps {
        {&quiet, none}, {&quiet, none}, {&quiet, idle}, // idle on the third quiet pass
        {&busy, idle}, {&busy, idle}, // two busy passes keep it idle
        {&quiet, idle}, // a quiet pass resets the busy count
        {&busy, idle}, {&busy, idle}, {&busy, none}, // the third busy pass in a row ends it
        {&quiet, none}, {&busy, none}, {&quiet, none}, // an interrupted streak starts over
    };
    // One flagger serves the whole series, as each step depends on the counts left by the earlier
    // ones.
    RowFlagger flagger;
    for (qsizetype i = 0; i < steps.size(); ++i)
        EXPECT_EQ(flagsAfter(flagger, *steps[i].row), steps[i].flags) << "pass " << i + 1;
}

TEST(RowFlagger, WhatCountsAsQuiet)
{
    struct Case {
        const char* name;
        PortRow row;
        double idleHours;
        bool becomesIdle;
    };
    // An unknown CPU value does not count as quiet, so a row seen before its first measurement
    // cannot become idle.
    PortRow unknownCpu = devRow(1);
    unknownCpu.cpuPercent.reset();
    PortRow connected = devRow(1);
    connected.inboundConnections = 1;
    PortRow young = devRow(1);
    // One hour is 3600 seconds. An age of 3599 is too young for a threshold of one hour and 3600
    // is just enough, so the limit is inclusive.
    young.startSec = now - 3599;
    PortRow oldEnough = devRow(1);
    oldEnough.startSec = now - 3600;
    PortRow futureStart = devRow(1);
    futureStart.startSec = now + 50;
    PortRow almostIdle = devRow(1);
    almostIdle.cpuPercent = 0.49;
    const QList<Case> cases {
        {"quiet, threshold 0", devRow(1), 0, true},
        {"CPU not yet known", unknownCpu, 0, false},
        {"has a connection", connected, 0, false},
        {"younger than the threshold", young, 1, false},
        {"exactly the threshold", oldEnough, 1, true},
        {"start in the future counts as age 0", futureStart, 0, true},
        {"CPU below 0.5", almostIdle, 0, true},
    };
    for (const Case& c : cases) {
        RowFlagger flagger;
        RowFlags flags;
        // Three passes are the fewest that can set the idle flag, so a row that counts as quiet
        // has it after the loop. Each case has a new flagger, and no streak carries over.
        for (int pass = 0; pass < 3; ++pass)
            flags = flagsAfter(flagger, c.row, c.idleHours);
        EXPECT_EQ(flags.contains(RowFlag::idle), c.becomesIdle) << c.name;
    }
}

TEST(RowFlagger, OrphansAndRowsThatAreNeverFlagged)
{
    RowFlagger flagger;
    const auto nothingExists = [](const QString&) { return false; };
    PortRow inFolder = devRow(1);
    inFolder.cwd = QStringLiteral("/gone");
    // The huge threshold keeps the idle flag out of the result. Parent pid 1 means that the
    // original parent has exited, and both flags appear on the very first pass.
    EXPECT_EQ(flagsAfter(flagger, inFolder, 1e9, {{1, 1}}, nothingExists),
        (RowFlags {RowFlag::parentExited, RowFlag::folderDeleted}))
        << "orphan flags need no streak";

    PortRow atRoot = devRow(2);
    atRoot.cwd = QStringLiteral("/");
    // The root folder is not reported as deleted even though the check says that nothing exists,
    // and parent 500 is an ordinary living parent.
    EXPECT_TRUE(flagsAfter(flagger, atRoot, 1e9, {{2, 500}}, nothingExists).isEmpty());

    PortRow system = devRow(3);
    system.group = ProcessGroup::system;
    PortRow notMine = devRow(4);
    notMine.isKillable = false;
    // Both rows would meet the conditions for every flag, with a threshold of 0, parent 1 and no
    // existing folder. The system group or the lack of permission to end the process is enough to
    // suppress them.
    for (const PortRow& row : {system, notMine}) {
        RowFlagger fresh;
        for (int pass = 0; pass < 3; ++pass)
            EXPECT_TRUE(flagsAfter(fresh, row, 0, {{row.pid, 1}}, nothingExists).isEmpty()) << row.pid;
    }

    // The default folder test looks at the file system.
    PortRow real = devRow(5);
    real.cwd = QStringLiteral("/nonexistent-folder-for-a-test");
    RowFlagger defaults;
    EXPECT_EQ(defaults.apply({real}, {}, now, 1e9).first().flags, RowFlags {RowFlag::folderDeleted});
}

// Streaks are kept by pid and start time together. A new process under an old pid therefore begins
// at zero instead of inheriting the idle state.
TEST(RowFlagger, ARestartedProcessStartsAfresh)
{
    RowFlagger flagger;
    PortRow row = devRow(1);
    for (int pass = 0; pass < 3; ++pass)
        flagsAfter(flagger, row);
    ASSERT_EQ(flagsAfter(flagger, row), RowFlags {RowFlag::idle});
    row.startSec = 2000;
    EXPECT_TRUE(flagsAfter(flagger, row).isEmpty()) << "same pid, new start time";
    // Entries for a process that is not in the current pass are dropped, so the maps do not grow
    // as processes come and go.
    EXPECT_EQ(flagger.idleActiveStreak.size(), 0);
    EXPECT_EQ(flagger.quietStreak.value(RowFlagger::Key {1, 2000}), 1) << "the old identity fell away";
    EXPECT_EQ(flagger.quietStreak.size(), 1);
}
