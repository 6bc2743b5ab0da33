#include "UI/ProcessList.h"

#include <QCoreApplication>

namespace pomarel::ProcessList {

Preview preview(const QStringList& processes)
{
    Preview result;
    result.shown = processes.mid(0, previewLimit).join(QStringLiteral(", "));
    if (processes.size() > previewLimit)
        result.more = QCoreApplication::translate("ProcessList", " and %1 more").arg(processes.size() - previewLimit);
    return result;
}

} // namespace pomarel::ProcessList
