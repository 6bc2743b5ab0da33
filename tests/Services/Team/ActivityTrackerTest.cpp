/*
 * Checks how ActivityTracker turns a series of advance() calls into working seconds and a peak
 * number of agents for one day. Each call gives the current counts, a time and the calendar that
 * decides the day; the tracker measures the gap from the call before. The times are fixed, so
 * nothing here depends on the real clock.
 */
#include "Services/Team/ActivityTracker.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {

const Calendar utcCalendar(QTimeZone::utc());

// The ISO text carries its own zone; toUTC() gives both sides of a comparison the same form.
QDateTime at(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toUTC();
}

} // namespace

TEST(ActivityTracker, FirstUpdateOnlyStartsTheDay)
{
    ActivityTracker tracker;
    tracker.advance(3, 4, at("2025-03-07T10:00:00Z"), utcCalendar);
    EXPECT_EQ(tracker.day, QStringLiteral("2025-03-07"));
    EXPECT_EQ(tracker.workingSec, 0.0);
    // The peak counts from the very first call, while working time needs a second call to measure
    // a gap.
    EXPECT_EQ(tracker.agentsMax, 4);
    EXPECT_EQ(tracker.last, at("2025-03-07T10:00:00Z"));
}

TEST(ActivityTracker, GapsCountUpToThirtySeconds)
{
    struct Case {
        const char* what;
        double gapSec;
        int working;
        // Gap times the number working: 2 s with three working adds 6. A gap over the limit adds
        // nothing at all; it is not cut down to 30 s.
        double added;
    };
    const Case cases[] = {
        {"2 s, three working", 2, 3, 6},
        {"exactly 30 s", 30, 2, 60},
        {"31 s: a sleep or a stall", 31, 2, 0},
        {"30.001 s", 30.001, 1, 0},
        {"no time passed", 0, 5, 0},
        {"clock went back", -5, 5, 0},
        {"nobody working", 10, 0, 0},
    };
    for (const Case& c : cases) {
        ActivityTracker tracker;
        const QDateTime start = at("2025-03-07T10:00:00Z");
        tracker.advance(c.working, 5, start, utcCalendar);
        tracker.advance(c.working, 5, start.addMSecs(qint64(c.gapSec * 1000)), utcCalendar);
        EXPECT_DOUBLE_EQ(tracker.workingSec, c.added) << c.what;
        // The last time moves even when the gap was dropped or the clock went back, so one bad gap
        // does not spoil the next.
        EXPECT_EQ(tracker.last, start.addMSecs(qint64(c.gapSec * 1000))) << c.what;
    }
}

TEST(ActivityTracker, NewDayStartsFromZeroAndSkipsTheIntervalOverMidnight)
{
    ActivityTracker tracker;
    tracker.advance(2, 7, at("2025-03-07T23:59:50Z"), utcCalendar);
    tracker.advance(2, 7, at("2025-03-07T23:59:58Z"), utcCalendar);
    // Eight seconds with two working.
    EXPECT_DOUBLE_EQ(tracker.workingSec, 16.0);
    EXPECT_EQ(tracker.report(QStringLiteral("2025-03-07")), (ActivityTracker::Report {16, 7}));

    tracker.advance(1, 3, at("2025-03-08T00:00:01Z"), utcCalendar);
    EXPECT_EQ(tracker.day, QStringLiteral("2025-03-08"));
    // The three seconds across midnight go to neither day.
    EXPECT_EQ(tracker.workingSec, 0.0);
    EXPECT_EQ(tracker.agentsMax, 3);
    tracker.advance(1, 2, at("2025-03-08T00:00:03.500Z"), utcCalendar);
    // A later, lower count leaves the peak as it was. The 2.5 s gathered by now are reported as 2.
    EXPECT_EQ(tracker.agentsMax, 3);
    // Team sharing reports whole seconds of the day it asks for, zero for another day.
    EXPECT_EQ(tracker.report(QStringLiteral("2025-03-08")), (ActivityTracker::Report {2, 3}));
    EXPECT_EQ(tracker.report(QStringLiteral("2025-03-07")), ActivityTracker::Report {});
}

TEST(ActivityTracker, DaysFollowTheCalendarsZone)
{
    const Calendar newYork(QTimeZone("America/New_York"));
    ActivityTracker tracker;
    // 03:00 UTC on 8 March is still 7 March in New York.
    tracker.advance(1, 1, at("2025-03-08T03:00:00Z"), newYork);
    // New York is five hours behind on that date, so the local time is 22:00.
    EXPECT_EQ(tracker.day, QStringLiteral("2025-03-07"));
    tracker.advance(1, 1, at("2025-03-08T03:00:10Z"), newYork);
    EXPECT_DOUBLE_EQ(tracker.workingSec, 10.0);
}
