#include "Platform/Calendar.h"

#include <optional>

namespace pomarel {

Calendar::Calendar(QTimeZone zone)
    : m_zone(zone.isValid() ? std::move(zone) : QTimeZone::utc())
{ }

Calendar Calendar::current()
{
    // Naming the system's zone costs a look at TZ and a file's status; making
    // the zone from its name copies its whole table of transitions. The zone
    // made last is kept while the system's zone keeps its name.
    thread_local QByteArray keptId;
    thread_local std::optional<QTimeZone> kept;
    const QByteArray id = QTimeZone::systemTimeZoneId();
    if (!kept || id != keptId) {
        kept = QTimeZone::systemTimeZone();
        keptId = id;
    }
    return Calendar(*kept);
}

QDate Calendar::date(const QDateTime& instant) const
{
    return instant.toTimeZone(m_zone).date();
}

QDateTime Calendar::startOfDay(const QDateTime& instant) const
{
    return startOfDay(date(instant));
}

QDateTime Calendar::startOfDay(QDate day) const
{
    return day.startOfDay(m_zone).toUTC();
}

QDateTime Calendar::addingDays(const QDateTime& instant, int days) const
{
    return instant.toTimeZone(m_zone).addDays(days).toUTC();
}

QString Calendar::dayKey(const QDateTime& instant) const
{
    return dayKey(date(instant));
}

QString Calendar::dayKey(QDate day)
{
    const QChar zero(u'0');
    return QStringLiteral("%1-%2-%3")
        .arg(day.year(), 4, 10, zero)
        .arg(day.month(), 2, 10, zero)
        .arg(day.day(), 2, 10, zero);
}

Calendar::IsoWeek Calendar::isoWeek(const QDateTime& instant) const
{
    IsoWeek result;
    result.week = date(instant).weekNumber(&result.year);
    return result;
}

} // namespace pomarel
