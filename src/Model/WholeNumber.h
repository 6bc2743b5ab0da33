#pragma once

#include <QtGlobal>
#include <initializer_list>
#include <optional>

namespace pomarel::WholeNumber {

// Figures read from day files and transcripts are doubles and 64-bit sums; a
// damaged file can hold a value that is not finite or too large to show. Every
// conversion of such a figure to a whole number for display goes through here.

// `value` cut toward zero; nothing when it is not finite or does not fit a
// signed 64-bit integer.
std::optional<qint64> truncated(double value);

// a + b, held at the largest or smallest 64-bit value instead of overflowing.
qint64 saturatingAdd(qint64 a, qint64 b);
// The counts added up the same way (token counts of one usage row).
qint64 saturatingSum(std::initializer_list<qint64> counts);

} // namespace pomarel::WholeNumber
