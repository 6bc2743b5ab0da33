/*
 * Converts doubles and adds 64-bit counts without overflow: a double that does not fit yields
 * nothing, while a sum is held at the limit it passed.
 */
#include "Model/WholeNumber.h"

#include <cmath>
#include <limits>

namespace pomarel::WholeNumber {

std::optional<qint64> truncated(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double cut = std::trunc(value);
    // 2^63 is exactly representable; every double below it in magnitude fits.
    constexpr double limit = 9223372036854775808.0;
    // The bounds differ because -2^63 itself fits and 2^63 does not.
    if (cut >= limit || cut < -limit)
        return std::nullopt;
    return qint64(cut);
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    // Only operands of the same sign can overflow, so the sign of b tells which limit was passed.
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

qint64 saturatingSum(std::initializer_list<qint64> counts)
{
    qint64 sum = 0;
    for (const qint64 n : counts)
        sum = saturatingAdd(sum, n);
    return sum;
}

} // namespace pomarel::WholeNumber
