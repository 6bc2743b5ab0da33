#include "Model/TokenCount.h"

#include <array>
#include <charconv>

namespace pomarel::TokenCount {

QString fixed(double value, int decimals)
{
    // std::to_chars formats as printf does in the C locale, whatever locale the
    // process has set, and rounds the exact binary value (ties to even).
    std::array<char, 400> buffer {};
    const auto result
        = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return QStringLiteral("0");
    return QString::fromLatin1(buffer.data(), int(result.ptr - buffer.data()));
}

QString text(std::int64_t count)
{
    const double n = double(count);
    if (count <= 999)
        return QString::number(count);
    if (count <= 999'999)
        return fixed(n / 1000.0, 0) + u'K';
    if (count <= 9'999'999)
        return fixed(n / 1'000'000.0, 1) + u'M';
    if (count <= 999'999'999)
        return fixed(n / 1'000'000.0, 0) + u'M';
    return fixed(n / 1'000'000'000.0, 2) + u'B';
}

} // namespace pomarel::TokenCount
