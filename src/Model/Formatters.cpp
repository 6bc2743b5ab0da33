/*
 * Writes numbers and paths as short display texts. Rounding with a fixed point is left to
 * TokenCount, and compactMemory builds on it; percent and dataSize also ask the default QLocale,
 * so their texts change with it.
 */
#include "Model/Formatters.h"

#include "Model/TokenCount.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace pomarel::Formatters {

QString fixed(double value, int decimals)
{
    return TokenCount::fixed(value, decimals);
}

QString percent(double value, int decimals)
{
    const QLocale locale;
    // The figure is rounded once, here, and then only written out.
    const double rounded = fixed(value, decimals).toDouble();
    // The comparison also catches minus zero, so a tiny negative value loses its sign.
    return locale.toString(rounded == 0 ? 0.0 : rounded, 'f', decimals) + locale.percent();
}

QString uptime(std::int64_t seconds)
{
    const std::int64_t s = seconds < 0 ? 0 : seconds;
    if (s <= 59)
        return QString::number(s) + u's';
    if (s < 3600)
        return QString::number(s / 60) + u'm';
    if (s < 86400) {
        // Both parts round down: 5000 seconds are 1 hour and 1400 seconds, giving "1h 23m".
        const std::int64_t h = s / 3600;
        return QString::number(h) + QStringLiteral("h ") + QString::number((s - h * 3600) / 60) + u'm';
    }
    return QString::number(s / 86400) + QStringLiteral("d ") + QString::number((s % 86400) / 3600) + u'h';
}

std::optional<std::int64_t> truncated(double value)
{
    // Far inside what an integer holds (in seconds, thirty million years).
    constexpr double limit = 1e15;
    // The range is checked first because converting a double that does not fit the integer is
    // undefined.
    if (!std::isfinite(value) || value >= limit || value <= -limit)
        return std::nullopt;
    return std::int64_t(value);
}

std::optional<QString> abbreviatePath(const std::optional<QString>& path, const QString& home)
{
    if (!path || *path == QStringLiteral("/"))
        return std::nullopt;
    if (*path == home)
        return QStringLiteral("~");
    // The slash test keeps "/home/ab" from passing as a path below "/home/a".
    if (path->size() > home.size() && path->startsWith(home) && path->at(home.size()) == u'/')
        return u'~' + path->mid(home.size());
    return path;
}

QString tokens(std::int64_t count)
{
    return TokenCount::text(count);
}

QString dataSize(std::uint64_t bytes, int decimals)
{
    const QLocale locale;
    if (bytes == 0) {
        // The locale's own text for one kilobyte, its figure made a zero.
        QString text = locale.formattedDataSize(1024, 0, QLocale::DataSizeTraditionalFormat);
        return text.replace(locale.toString(1), locale.toString(0));
    }
    // Qt takes a signed count, so larger amounts are capped instead of turning negative.
    const auto amount = qint64(std::min<std::uint64_t>(bytes, std::uint64_t(INT64_MAX)));
    return locale.formattedDataSize(amount, decimals, QLocale::DataSizeTraditionalFormat);
}

QString compactMemory(std::optional<std::uint64_t> bytes)
{
    if (!bytes)
        return QString(QChar(0x2014));
    const double k = double(*bytes) / 1024.0;
    // The switch comes at 999.5, not 1000, because 999.5 would already round to "1000K"; it reads
    // "1M" instead.
    if (k < 999.5)
        return fixed(k, 0) + u'K';
    const double m = k / 1024.0;
    if (m < 999.5)
        return fixed(m, 0) + u'M';
    const double g = m / 1024.0;
    // From 9.95 on, one decimal could round up to "10.0G", so the decimal is dropped and 9.96
    // reads "10G".
    return g < 9.95 ? fixed(g, 1) + u'G' : fixed(g, 0) + u'G';
}

} // namespace pomarel::Formatters
