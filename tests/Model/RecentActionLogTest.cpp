/*
 * Records finished stop actions and checks what the log keeps: the newest entry first, at most
 * twenty, and repeated stops of one process side by side. A last test maps the kill state of a row
 * to the outcome that gets recorded.
 */
#include "Model/RecentActionLog.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
}

TEST(RecentActionLog, NewestFirstCappedAtTwenty)
{
    RecentActionLog log;
    EXPECT_TRUE(log.entries.isEmpty());
    for (int i = 0; i < 45; ++i) {
        // Agents and port processes interleave in the order their stops finished.
        const bool agent = i % 3 == 0;
        log.record(RecentAction::make(t0.addSecs(i),
            agent ? QStringLiteral("Claude Code · shop") : QStringLiteral("node"), 1000 + i,
            agent ? std::optional(QStringLiteral("shop")) : std::nullopt, RecentAction::Outcome::stopped()));
        ASSERT_LE(log.entries.size(), 20);
    }
    ASSERT_EQ(log.entries.size(), 20);
    // The 45 records have pids 1000 to 1044, and the 20 kept run from 1044 down to 1025. The front
    // entry is thus from second 44 and the back one from second 25.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(log.entries[i].pid, 1044 - i);
    EXPECT_EQ(log.entries.front().at, t0.addSecs(44));
    EXPECT_EQ(log.entries.back().at, t0.addSecs(25));
}

TEST(RecentActionLog, SameProcessTwiceGivesTwoEntries)
{
    RecentActionLog log;
    log.record(
        RecentAction::make(t0, QStringLiteral("vite"), 812, std::nullopt, RecentAction::Outcome::stillRunning()));
    log.record(RecentAction::make(t0.addSecs(4), QStringLiteral("vite"), 812, std::nullopt,
        RecentAction::Outcome::failed(QStringLiteral("Not permitted to stop this process"))));
    ASSERT_EQ(log.entries.size(), 2);
    // Name and pid are equal in both entries, so only the id can tell them apart.
    EXPECT_NE(log.entries[0].id, log.entries[1].id);
    EXPECT_FALSE(log.entries[0].id.isNull());
    EXPECT_EQ(log.entries[0].outcome.kind(), RecentAction::Outcome::Kind::Failed);
    EXPECT_EQ(log.entries[0].outcome.message(), QStringLiteral("Not permitted to stop this process"));
    EXPECT_EQ(log.entries[1].outcome, RecentAction::Outcome::stillRunning());
}

TEST(RecentActionLog, OutcomeFromTheRowsKillState)
{
    using Outcome = RecentAction::Outcome;
    // A row with no kill state left counts as stopped, and so does one that is still terminating.
    // Only needsForce reads as still running, and a failure carries its message over.
    EXPECT_EQ(Outcome::from(std::nullopt), Outcome::stopped());
    EXPECT_EQ(Outcome::from(KillState::terminating()), Outcome::stopped());
    EXPECT_EQ(Outcome::from(KillState::needsForce()), Outcome::stillRunning());
    EXPECT_EQ(Outcome::from(KillState::failed(QStringLiteral("Not permitted to stop this process"))),
        Outcome::failed(QStringLiteral("Not permitted to stop this process")));
}
