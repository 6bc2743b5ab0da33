/*
 * Feeds made-up CPU and clock readings, in nanoseconds, to one sampler and checks the percentages,
 * the cases with no answer and the pruning of stored readings.
 */
#include "Services/Processes/CPUSampler.h"

#include <gtest/gtest.h>

using namespace pomarel;

TEST(CPUSampler, TurnsReadingsIntoPercentages)
{
    CPUSampler sampler;
    const quint64 second = 1'000'000'000ULL;
    EXPECT_FALSE(sampler.sample(7, 2 * second, 10 * second)) << "first reading";
    // Half a second of CPU over one second of clock: 0.5 / 1 gives 50.
    EXPECT_DOUBLE_EQ(*sampler.sample(7, 2 * second + second / 2, 11 * second), 50.0);
    EXPECT_DOUBLE_EQ(*sampler.sample(7, 4 * second + second / 2, 12 * second), 200.0) << "two busy cores";
    EXPECT_FALSE(sampler.sample(7, 4 * second + second / 2, 12 * second)) << "no time passed";
    EXPECT_FALSE(sampler.sample(7, second, 13 * second)) << "pid reused: CPU time went back";
    EXPECT_DOUBLE_EQ(*sampler.sample(7, second, 14 * second), 0.0) << "the reused pid's reading was kept";

    sampler.sample(8, 0, 0);
    sampler.prune({8});
    EXPECT_EQ(sampler.previous.keys(), QList<qint32> {8});
}
