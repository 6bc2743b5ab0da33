/*
 * Counts grapheme clusters by stepping from boundary to boundary; with a limit of 3, a
 * ten-character text gives 4.
 */
#include "Services/TextLength.h"

#include <QTextBoundaryFinder>

namespace pomarel::TextLength {

qsizetype characters(QStringView text, qsizetype limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    while (count <= limit && finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace pomarel::TextLength
