#include "Shared/ShortTime.h"

#include <gtest/gtest.h>

using namespace pomarel;

// Hour and minute as each locale writes a short time, never seconds, even
// where the locale's own short format holds them.
TEST(ShortTime, HourAndMinuteInEachLocale)
{
    const QDateTime at(QDate(2026, 12, 17), QTime(14, 5, 37));
    const struct {
        QLocale locale;
        const char* expected;
    } cases[] = {
        {QLocale::c(), "14:05"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "2:05\u202FPM"},
        {QLocale(QLocale::German, QLocale::Germany), "14:05"},
        {QLocale(QLocale::Finnish, QLocale::Finland), "14.05"},
        {QLocale(QLocale::Vietnamese, QLocale::Vietnam), "14:05"},
    };
    for (const auto& c : cases) {
        const QString text = ShortTime::of(at, c.locale);
        // Some locale data write a plain space before AM/PM, some a narrow one.
        EXPECT_EQ(QString(text).replace(u' ', u'\u202F'), QString::fromUtf8(c.expected))
            << c.locale.name().toStdString() << ": " << text.toStdString();
    }
    // A time kept in UTC is shown in local time.
    EXPECT_EQ(ShortTime::of(at.toUTC(), QLocale::c()), "14:05");
}
