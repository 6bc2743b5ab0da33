/*
 * Checks that calendar arithmetic follows a time zone instead of UTC or fixed days of 24 hours.
 * Expected values are ISO instants with an explicit offset, turned into UTC by one helper, while
 * another builds the calendar from a tz database id, so those cases do not depend on the machine's
 * own zone. The last test is the exception: it changes the process-wide TZ variable and puts it
 * back.
 */
#include "Platform/Calendar.h"

#include "Model/DayKey.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <time.h>

using namespace pomarel;

namespace {

// The text must end in Z or an offset: without one Qt reads it as local time, and the result would
// vary with the machine.
QDateTime utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toUTC();
}

Calendar zone(const char* id)
{
    const QTimeZone tz(id);
    // EXPECT records the failure and goes on, so a missing zone still yields a calendar and the
    // message names the id to look for.
    EXPECT_TRUE(tz.isValid()) << id << " is missing: install tzdata";
    return Calendar(tz);
}

} // namespace

TEST(Calendar, StartOfDayAndDayKeyFollowTheZone)
{
    struct Case {
        const char* zone;
        const char* instant;
        const char* startOfDay;
        const char* key;
    };
    // 03:00Z on 7 March is 22:00 on the 6th in New York (UTC-5), so that day began at 05:00Z on
    // the 6th; in Berlin it is 04:00, already the 7th. The year 987 pins the key's zero padding to
    // four digits.
    const Case cases[] = {
        {"UTC", "2025-03-07T03:00:00Z", "2025-03-07T00:00:00Z", "2025-03-07"},
        {"America/New_York", "2025-03-07T03:00:00Z", "2025-03-06T05:00:00Z", "2025-03-06"},
        {"Europe/Berlin", "2025-03-07T03:00:00Z", "2025-03-07T00:00:00+01:00", "2025-03-07"},
        // The day the clocks go forward: it starts on standard time.
        {"America/New_York", "2025-03-09T18:00:00Z", "2025-03-09T05:00:00Z", "2025-03-09"},
        // Chile skips midnight itself: the day begins at 01:00.
        {"America/Santiago", "2024-09-08T12:00:00Z", "2024-09-08T04:00:00Z", "2024-09-08"},
        {"UTC", "0987-06-01T12:00:00Z", "0987-06-01T00:00:00Z", "0987-06-01"},
    };
    for (const Case& c : cases) {
        const Calendar calendar = zone(c.zone);
        EXPECT_EQ(calendar.startOfDay(utc(c.instant)), utc(c.startOfDay)) << c.zone << " " << c.instant;
        EXPECT_EQ(DayKey::string(utc(c.instant), calendar), QLatin1String(c.key)) << c.zone << " " << c.instant;
    }
}

TEST(Calendar, AddingDaysKeepsTheWallClockAcrossAChangeOfTime)
{
    const Calendar ny = zone("America/New_York");
    // 12:00 EST on 8 March, then 12:00 EDT on 9 March: 23 hours apart.
    const QDateTime noon = utc("2025-03-08T17:00:00Z");
    // Adding 24 hours instead of a calendar day would give 17:00Z, which is 13:00 EDT.
    EXPECT_EQ(ny.addingDays(noon, 1), utc("2025-03-09T16:00:00Z"));
    EXPECT_EQ(ny.addingDays(utc("2025-03-09T16:00:00Z"), -1), noon);
    // 8 March is a whole day long; 9 March, when the clocks go forward, has 23 hours.
    EXPECT_EQ(ny.startOfDay(noon).secsTo(ny.startOfDay(ny.addingDays(noon, 1))), 24 * 3600);
    EXPECT_EQ(ny.startOfDay(ny.addingDays(noon, 1)).secsTo(ny.startOfDay(ny.addingDays(noon, 2))), 23 * 3600);
    // New York's 8 March runs from 05:00Z to 05:00Z, so 04:59:59Z on the 9th is still its last
    // second.
    EXPECT_TRUE(ny.isSameDay(utc("2025-03-09T04:59:59Z"), utc("2025-03-08T05:00:00Z")));
    EXPECT_FALSE(ny.isSameDay(utc("2025-03-09T04:59:59Z"), utc("2025-03-09T05:00:00Z")));
}

TEST(Calendar, IsoWeeksAtTheTurnOfTheYear)
{
    const Calendar calendar = zone("UTC");
    // An ISO week belongs to the year of its Thursday. 1 January 2021 is a Friday, its Thursday 31
    // December 2020, hence week 53 of 2020; 30 December 2024 is a Monday, its Thursday 2 January
    // 2025, hence week 1 of 2025.
    EXPECT_EQ(calendar.isoWeek(utc("2021-01-01T12:00:00Z")), (Calendar::IsoWeek {2020, 53}));
    EXPECT_EQ(calendar.isoWeek(utc("2024-12-30T12:00:00Z")), (Calendar::IsoWeek {2025, 1}));
    EXPECT_EQ(calendar.isoWeek(utc("2025-06-16T00:00:00Z")), (Calendar::IsoWeek {2025, 25}));
    // Sunday evening in New York is already Monday in UTC.
    EXPECT_EQ(zone("America/New_York").isoWeek(utc("2025-06-16T01:00:00Z")), (Calendar::IsoWeek {2025, 24}));
}

TEST(Calendar, CurrentFollowsTheTZVariable)
{
    const QByteArray saved = qgetenv("TZ");
    // Kept beside the value because an unset and an empty TZ both read as empty bytes, yet have to
    // be restored differently.
    const bool wasSet = qEnvironmentVariableIsSet("TZ");
    const QDateTime instant = utc("2025-03-07T03:00:00Z");

    qputenv("TZ", "America/New_York");
    tzset();
    EXPECT_EQ(Calendar::current().timeZone().id(), QByteArray("America/New_York"));
    EXPECT_EQ(Calendar::current().dayKey(instant), QStringLiteral("2025-03-06"));
    qputenv("TZ", "Asia/Tokyo");
    tzset();
    EXPECT_EQ(Calendar::current().dayKey(instant), QStringLiteral("2025-03-07"));
    // Tokyo is nine hours ahead: the instant is noon on the 7th there, and that day began at
    // 15:00Z on the 6th.
    EXPECT_EQ(Calendar::current().startOfDay(instant), utc("2025-03-06T15:00:00Z"));

    if (wasSet)
        qputenv("TZ", saved);
    else
        qunsetenv("TZ");
    // Brings the C library's zone back in line with the restored variable for tests that run later
    // in this process.
    tzset();
}
