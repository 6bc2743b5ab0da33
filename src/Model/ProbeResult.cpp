/*
 * Builds the line from the parts present: 200 and "Docs" give "200 · Docs", 200 alone gives "200",
 * and an error replaces both.
 */
#include "Model/ProbeResult.h"

#include <QCoreApplication>
#include <QStringList>

namespace pomarel {

QString ProbeResult::summary() const
{
    if (error)
        return QCoreApplication::translate("ProbeResult", "error: %1").arg(*error);
    QStringList parts;
    if (status)
        parts.append(QString::number(*status));
    if (title)
        parts.append(*title);
    return parts.join(QStringLiteral(" \u00B7 "));
}

} // namespace pomarel
