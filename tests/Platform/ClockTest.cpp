/*
 * Compares the clock with independent sources: elapsed nanoseconds with the kernel's uptime file,
 * and wall time with Qt's current UTC time.
 */
#include "Platform/Clock.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace pomarel;

TEST(Clock, ElapsedCountsFromBootLikeTheKernelsUptime)
{
    QFile uptime(QStringLiteral("/proc/uptime"));
    ASSERT_TRUE(uptime.open(QIODevice::ReadOnly));
    // The file holds two numbers, of which the first is the uptime. It is read before the clock,
    // so the clock may not come out lower.
    const double before = uptime.readAll().split(' ').value(0).toDouble();
    const double elapsed = double(Clock::systemElapsedNs()) / 1e9;
    // /proc/uptime is CLOCK_BOOTTIME in hundredths of a second.
    EXPECT_GE(elapsed, before - 0.01);
    // Five seconds of slack allow for a slow machine between the two readings.
    EXPECT_LT(elapsed, before + 5.0);
    const std::uint64_t first = Clock::systemElapsedNs();
    const std::uint64_t second = Clock::systemElapsedNs();
    EXPECT_LE(first, second);
}

TEST(Clock, SystemClockAndSecondsBetween)
{
    const Clock clock = Clock::system();
    const QDateTime now = clock.now();
    EXPECT_EQ(now.timeSpec(), Qt::UTC);
    EXPECT_LE(std::abs(now.secsTo(QDateTime::currentDateTimeUtc())), 5);
    // The sign follows the order of the arguments: positive when the second is later.
    EXPECT_DOUBLE_EQ(secondsBetween(now, now.addMSecs(1500)), 1.5);
    EXPECT_DOUBLE_EQ(secondsBetween(now.addSecs(30), now), -30.0);
}
