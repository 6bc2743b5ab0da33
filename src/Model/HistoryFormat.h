#pragma once

#include <QString>

namespace pomarel::HistoryFormat {

// The number texts of the usage history (window, charts and the phone's
// answers). Fixed patterns, the same in every locale.

// "%.2f" without trailing zeros and then without a trailing point: 1.50 → "1.5",
// 2.00 → "2".
QString trimmed(double value);
// Money: "$%.2f", or "$%.0f" from 100 dollars up; "—" when not finite.
QString dollars(double value);
// A value-axis label in dollars: "$1500" for a whole value, else "$%.2f".
QString axisDollars(double value);
// A value-axis label in hours: "0" for none, minutes under an hour ("15m"),
// else trimmed hours ("1.5h").
QString axisHours(double hours);
// A value-axis label in tokens: trimmed thousands, millions or billions
// ("1.5K", "2M", "3.21B").
QString axisTokens(double value);
// Formatters::tokens of a token figure held as a double; "—" when it is not a
// whole number that can be shown.
QString tokens(double value);
// Formatters::uptime of whole seconds; "—" when not showable.
QString duration(double seconds);

} // namespace pomarel::HistoryFormat
