/*
 * Turns day keys into dates and lists the days between two times. The two readers differ in
 * strictness: date looks for three numbers among the pieces, while canonical checks the text
 * character by character and builds it anew.
 */
#include "Model/DayKey.h"

#include <QDate>
#include <QStringList>

namespace pomarel::DayKey {

std::optional<QDateTime> date(const QString& key, const Calendar& calendar)
{
    QList<int> numbers;
    const QStringList pieces = key.split(u'-', Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        bool ok = false;
        const int number = piece.toInt(&ok, 10);
        if (ok)
            numbers.append(number);
    }
    // "2024-x-3-7" leaves 2024, 3 and 7 and is accepted; "2024-03" leaves two numbers and is not.
    if (numbers.size() != 3)
        return std::nullopt;
    const QDate day(numbers[0], numbers[1], numbers[2]);
    if (!day.isValid())
        return std::nullopt;
    const QDateTime start = calendar.startOfDay(day);
    if (!start.isValid())
        return std::nullopt;
    return start;
}

QList<QDateTime> days(const QDateTime& from, const QDateTime& through, const Calendar& calendar)
{
    QList<QDateTime> result;
    QDate day = calendar.date(from);
    const QDate last = calendar.date(through);
    if (!day.isValid() || !last.isValid())
        return result;
    // Stepping by date and not by 24 hours lists each day once, even where a clock change makes it
    // 23 or 25 hours long.
    while (day <= last) {
        result.append(calendar.startOfDay(day));
        day = day.addDays(1);
    }
    return result;
}

std::optional<QString> canonical(const QString& key)
{
    if (key.size() != 10 || key[4] != u'-' || key[7] != u'-')
        return std::nullopt;
    // Comparing with "0" and "9" admits no digits of other scripts. "2023-02-30" passes here and
    // is stopped by the date check.
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (key[i] < u'0' || key[i] > u'9')
            return std::nullopt;
    }
    const QDate day(key.left(4).toInt(), key.mid(5, 2).toInt(), key.mid(8, 2).toInt());
    if (!day.isValid())
        return std::nullopt;
    return Calendar::dayKey(day);
}

} // namespace pomarel::DayKey
