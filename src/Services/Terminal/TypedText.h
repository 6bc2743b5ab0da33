#pragma once

#include <QString>

namespace pomarel::TypedText {

// The most characters typed into a terminal at once.
inline constexpr qsizetype maxLength = 4000;

// `text` made safe to type into a terminal as it stands: escape sequences
// (CSI, OSC, DCS and the like, a bracketed-paste end marker among them) are
// taken out whole, every other C0 and C1 control character but the tab (line
// ends included) and DEL is dropped, and the result is cut to `limit`
// characters (never inside a surrogate pair).
QString clean(const QString& text, qsizetype limit = maxLength);

} // namespace pomarel::TypedText
