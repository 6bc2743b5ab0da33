#include "Model/HistoryFormat.h"

#include "Model/Formatters.h"
#include "Model/WholeNumber.h"

#include <cmath>

namespace pomarel::HistoryFormat {

namespace {
const QString unshowable = QString(QChar(0x2014));
} // namespace

QString trimmed(double value)
{
    if (!std::isfinite(value))
        return unshowable;
    QString text = Formatters::fixed(value, 2);
    while (text.endsWith(u'0') && text.contains(u'.'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    if (text == QStringLiteral("-0"))
        return QStringLiteral("0");
    return text;
}

QString dollars(double value)
{
    if (!std::isfinite(value))
        return unshowable;
    return u'$' + Formatters::fixed(value, value >= 100 ? 0 : 2);
}

QString axisDollars(double value)
{
    if (!std::isfinite(value))
        return unshowable;
    // std::round rounds halves away from zero.
    if (value == std::round(value)) {
        if (const auto whole = WholeNumber::truncated(value))
            return u'$' + QString::number(*whole);
    }
    return u'$' + Formatters::fixed(value, 2);
}

QString axisHours(double hours)
{
    if (!(hours > 0))
        return QStringLiteral("0");
    if (!std::isfinite(hours))
        return unshowable;
    if (hours < 1)
        return QString::number(qint64(std::round(hours * 60))) + u'm';
    return trimmed(hours) + u'h';
}

QString axisTokens(double value)
{
    if (!std::isfinite(value))
        return unshowable;
    const double a = std::abs(value);
    if (a < 1000)
        return trimmed(value);
    if (a < 1'000'000)
        return trimmed(value / 1000) + u'K';
    if (a < 1'000'000'000)
        return trimmed(value / 1'000'000) + u'M';
    return trimmed(value / 1'000'000'000) + u'B';
}

QString tokens(double value)
{
    const auto whole = WholeNumber::truncated(value);
    return whole ? Formatters::tokens(*whole) : unshowable;
}

QString duration(double seconds)
{
    const auto whole = WholeNumber::truncated(seconds);
    return whole ? Formatters::uptime(*whole) : unshowable;
}

} // namespace pomarel::HistoryFormat
