/*
 * Checks the usage snapshot as a plain value: what a fresh one holds, how its per-key usage adds
 * up by project, and what makes two snapshots differ.
 */
#include "Model/UsageSnapshot.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

TEST(UsageSnapshotTest, EmptySnapshotHasNothing)
{
    const UsageSnapshot empty;
    EXPECT_TRUE(empty.claudeBySession.isEmpty());
    EXPECT_EQ(empty.claudeTotal, TokenUsage {});
    EXPECT_EQ(empty.codexTokens, 0);
    EXPECT_FALSE(empty.codexLimits);
    EXPECT_TRUE(empty.byProject().isEmpty());
}

TEST(UsageSnapshotTest, ByProjectFoldsAgentsAndModels)
{
    UsageSnapshot snapshot;
    // The key is project, agent and model. Three keys share "web" and must fold into one entry,
    // even across agents.
    snapshot.byKey.insert({"web", "claude", "claude-opus-4"}, {10, 5, 2, 100, 0.5});
    snapshot.byKey.insert({"web", "codex", "gpt"}, {7, 0, 0, 0, 0});
    snapshot.byKey.insert({"web", "claude", "claude-haiku-4-5"}, {1, 1, 1, 1, 0.25});
    snapshot.byKey.insert({"api", "claude", ""}, {3, 0, 0, 0, 0});
    const QHash<QString, TokenUsage> projects = snapshot.byProject();
    ASSERT_EQ(projects.size(), 2);
    // Field by field: 10 + 7 + 1 = 18, 5 + 0 + 1 = 6, 2 + 0 + 1 = 3 and 100 + 0 + 1 = 101. The
    // costs 0.5 and 0.25 are exact in binary, so comparing the sum with == is sound.
    EXPECT_EQ(projects.value("web"), (TokenUsage {18, 6, 3, 101, 0.75}));
    // All four counts are included: 18 + 6 + 3 + 101.
    EXPECT_EQ(projects.value("web").tokens(), 128);
    EXPECT_EQ(projects.value("api"), (TokenUsage {3, 0, 0, 0, 0}));
}

TEST(UsageSnapshotTest, EqualityFollowsSampleOrderAndDay)
{
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc());
    const CodexLimitSample a {t0, {CodexLimits::Window {10, 300, std::nullopt}, std::nullopt}};
    const CodexLimitSample b {t0.addSecs(60), {CodexLimits::Window {20, 300, t0.addSecs(3600)}, std::nullopt}};
    UsageSnapshot one;
    one.codexLimitSamples = {a, b};
    UsageSnapshot two = one;
    EXPECT_EQ(one, two);
    // The same two samples in another order make a different snapshot, as the list is compared in
    // sequence.
    two.codexLimitSamples = {b, a};
    EXPECT_NE(one, two);
    // Back to an equal copy first, so that the day is the only difference.
    two = one;
    two.day = QStringLiteral("2025-03-07");
    EXPECT_NE(one, two);
}

} // namespace
} // namespace pomarel
