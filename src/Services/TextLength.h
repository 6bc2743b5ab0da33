#pragma once

#include <QStringView>

namespace pomarel::TextLength {

// The number of user-perceived characters (grapheme clusters) in `text`, as
// limits on names and ids are counted. Counting stops once it passes `limit`
// (the result is then `limit` + 1), so a huge text is not walked to its end.
qsizetype characters(QStringView text, qsizetype limit);

// True when `text` has from 1 to `maximum` user-perceived characters.
inline bool fits(QStringView text, qsizetype maximum)
{
    // Every character takes at least one UTF-16 unit, so short texts need no
    // counting.
    if (text.isEmpty())
        return false;
    return text.size() <= maximum || characters(text, maximum) <= maximum;
}

} // namespace pomarel::TextLength
