/*
 * Joins up to eight names with commas and counts the rest apart, so nine entries give eight names
 * and " and 1 more".
 */
#include "UI/ProcessList.h"

#include <QCoreApplication>

namespace pomarel::ProcessList {

namespace {
constexpr qsizetype shownCount = 8;
}

Preview preview(const QStringList& entries)
{
    Preview preview;
    preview.shown = entries.mid(0, shownCount).join(QStringLiteral(", "));
    if (entries.size() > shownCount)
        preview.more = QCoreApplication::translate("ProcessList", " and %1 more").arg(entries.size() - shownCount);
    return preview;
}

} // namespace pomarel::ProcessList
