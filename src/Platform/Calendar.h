#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace pomarel {

// The Gregorian calendar in one time zone: where days begin and end, day keys,
// adding days and ISO weeks. `current()` is the user's calendar in the system
// time zone (which follows TZ); tests build one for a named zone.
// Instants go in as any QDateTime and come out in UTC.
class Calendar {
public:
    explicit Calendar(QTimeZone zone);

    // The user's calendar in the system's time zone, read afresh on every call
    // so that a change of zone takes effect at the next use.
    static Calendar current();

    const QTimeZone& timeZone() const { return m_zone; }

    // The calendar date on which `instant` falls in this zone.
    QDate date(const QDateTime& instant) const;
    // The first instant of the day that holds `instant` (or of `day`). On a day
    // whose midnight is skipped by a clock change this is the first instant
    // that exists.
    QDateTime startOfDay(const QDateTime& instant) const;
    QDateTime startOfDay(QDate day) const;
    // The same wall-clock time `days` calendar days later (earlier when
    // negative); a time that does not exist on the target day moves forward
    // past the gap.
    QDateTime addingDays(const QDateTime& instant, int days) const;
    bool isSameDay(const QDateTime& a, const QDateTime& b) const { return date(a) == date(b); }

    // "YYYY-MM-DD" of the instant's date in this zone (year zero-padded to four digits).
    QString dayKey(const QDateTime& instant) const;
    static QString dayKey(QDate day);

    struct IsoWeek {
        int year = 0;
        int week = 0;
        bool operator==(const IsoWeek&) const = default;
    };
    // The ISO 8601 week (Monday first, week 1 holds the year's first Thursday).
    IsoWeek isoWeek(const QDateTime& instant) const;

private:
    QTimeZone m_zone;
};

} // namespace pomarel
