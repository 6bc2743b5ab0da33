#include "Model/HistoryRange.h"

#include <QCoreApplication>

namespace pomarel::HistoryRanges {

QList<HistoryRange> all()
{
    return {HistoryRange::week, HistoryRange::month, HistoryRange::quarter};
}

std::optional<HistoryRange> fromDays(int days)
{
    for (const HistoryRange range : all())
        if (int(range) == days)
            return range;
    return std::nullopt;
}

int days(HistoryRange range)
{
    return int(range);
}

int firstDayOffset(HistoryRange range)
{
    return int(range) - 1;
}

int tickStep(HistoryRange range)
{
    switch (range) {
    case HistoryRange::week:
        return 1;
    case HistoryRange::month:
        return 7;
    case HistoryRange::quarter:
        return 14;
    }
    return 1;
}

QString title(HistoryRange range)
{
    return QCoreApplication::translate("HistoryRange", "%n days", nullptr, int(range));
}

} // namespace pomarel::HistoryRanges
