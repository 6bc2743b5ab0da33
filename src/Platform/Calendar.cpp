#include "Platform/Calendar.h"

namespace pomarel {

Calendar::Calendar(QTimeZone zone)
    : m_zone(zone.isValid() ? std::move(zone) : QTimeZone::utc())
{ }

Calendar Calendar::current()
{
    return Calendar(QTimeZone::systemTimeZone());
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
