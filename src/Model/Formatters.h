#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace pomarel::Formatters {

// Short texts for durations, folders, token counts and memory sizes. They use
// fixed patterns (a point as decimal separator, no digit grouping) and read the
// same whatever the process locale is.

// "59s", "59m", "1h 0m", "1d 0h"; negative counts read as 0s.
QString uptime(std::int64_t seconds);

// A measured figure (seconds, a percent) truncated toward zero to a whole
// number; nothing when it is not a finite number or lies beyond any real
// measure (a figure that cannot be shown is left out, never forced into an
// integer).
std::optional<std::int64_t> truncated(double value);

// The home folder as "~" and paths below it as "~/…"; nothing for no path and
// for "/"; every other path unchanged (exact text comparison).
std::optional<QString> abbreviatePath(const std::optional<QString>& path, const QString& home);

// "999", "2K", "1.0M", "10M", "1.00B".
QString tokens(std::int64_t count);

// Memory in steps of 1024: "0K", "999K", "1M", "9.9G", "10G"; "—" for none.
QString compactMemory(std::optional<std::uint64_t> bytes);

// A memory amount in the default locale's words and digits, in steps of
// 1024 with `decimals` digits ("512.0 kB", "1.5 GB"); nothing is still an
// amount of the same unit ("0 kB"), not a count of bytes.
QString dataSize(std::uint64_t bytes, int decimals);

// A percent in the default locale's digits, separators and percent sign
// ("12%", "1,234%"; "12,5%" and "1.234%" in Vietnamese), `value` rounded to
// `decimals` digits as `fixed` rounds. `value` is a finite number.
QString percent(double value, int decimals);

// `value` with `decimals` digits after a point, rounded as C's printf rounds
// (to nearest, an exact half to even), independent of the C and Qt locales.
QString fixed(double value, int decimals);

} // namespace pomarel::Formatters
