/*
 * Formats ports in the order given, without sorting or dropping duplicates, so the caller decides
 * which are named.
 */
#include "Model/PortColumn.h"

namespace pomarel::PortColumn {

namespace {

QString withMore(qint64 port, qsizetype more)
{
    return QString::number(port) + QStringLiteral(" +") + QString::number(more);
}

} // namespace

QString summary(const QList<qint64>& ports)
{
    if (ports.isEmpty())
        return QString();
    if (ports.size() == 1)
        return QString::number(ports.first());
    // The count leaves out the port shown: 3000, 3001 and 3002 give "3000 +2".
    return withMore(ports.first(), ports.size() - 1);
}

QStringList lines(const QList<qint64>& ports)
{
    switch (ports.size()) {
    case 0:
        return {};
    case 1:
        return {QString::number(ports[0])};
    case 2:
        return {QString::number(ports[0]), QString::number(ports[1])};
    default:
        // Two ports are named here, so four leave "+2".
        return {QString::number(ports[0]), withMore(ports[1], ports.size() - 2)};
    }
}

} // namespace pomarel::PortColumn
