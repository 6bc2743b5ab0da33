/*
 * Converts between dates and horizontal distances, and from values to heights.
 */
#include "UI/history/HistoryPlot.h"

namespace pomarel {

std::optional<qreal> HistoryPlot::x(const QDateTime& date) const
{
    const qint64 span = domain.lower.msecsTo(domain.upper);
    if (span <= 0 || !date.isValid())
        return std::nullopt;
    // Not limited to the frame: a date before the domain gives a negative x.
    return frame.width() * double(domain.lower.msecsTo(date)) / double(span);
}

std::optional<QDateTime> HistoryPlot::date(qreal x) const
{
    const qint64 span = domain.lower.msecsTo(domain.upper);
    if (span <= 0 || frame.width() <= 0 || x < 0 || x > frame.width())
        return std::nullopt;
    // The inverse of x(): over seven days and a width of 700, 350 is three and a half days in.
    return domain.lower.addMSecs(qint64(double(span) * x / frame.width()));
}

qreal HistoryPlot::y(double value) const
{
    const double t = top > 0 ? value / top : 0;
    return frame.bottom() - frame.height() * t;
}

} // namespace pomarel
