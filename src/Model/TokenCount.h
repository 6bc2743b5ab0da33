#pragma once

#include <QString>
#include <cstdint>

namespace pomarel::TokenCount {

// A token count as a short text: 999, 12K, 2.5M, 250M, 1.25B (a point as
// decimal separator whatever the locale).
QString text(std::int64_t count);

// `value` with exactly `decimals` fraction digits and a point, rounded as
// printf rounds, whatever the locale.
QString fixed(double value, int decimals);

} // namespace pomarel::TokenCount
