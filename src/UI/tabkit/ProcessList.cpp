/*
 * Builds the sentence of a stop confirmation, cutting long lists to a fixed number of entries and
 * counting the rest.
 */
#include "UI/tabkit/ProcessList.h"

#include <QCoreApplication>

namespace pomarel::ProcessList {

namespace {
constexpr qsizetype shownCount = 8;
}

Preview preview(const QStringList& entries)
{
    Preview preview;
    preview.shown = entries.mid(0, shownCount).join(QStringLiteral(", "));
    // With 11 entries, 8 are joined and " and 3 more" follows; with exactly 8, nothing does.
    if (entries.size() > shownCount)
        preview.more = QCoreApplication::translate("ProcessList", " and %1 more").arg(entries.size() - shownCount);
    return preview;
}

QString willStop(const QStringList& entries)
{
    const int count = int(entries.size());
    const Preview list = preview(entries);
    const QString sentence = count == 1
        ? QCoreApplication::translate("ProcessList", "Will stop %n process: %1%2.", nullptr, count)
        : QCoreApplication::translate("ProcessList", "Will stop %n processes: %1%2.", nullptr, count);
    // One call fills both places, so a "%2" inside an entry is not replaced.
    return sentence.arg(list.shown, list.more);
}

} // namespace pomarel::ProcessList
