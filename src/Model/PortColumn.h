#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace pomarel::PortColumn {

// One line for a row's ports: "3000", "3000 +1", "3000 +2", or empty.
QString summary(const QList<qint64>& ports);
// At most two lines: each of two ports, or the first port and then the second
// with the count of the rest ("3000", "3001 +1").
QStringList lines(const QList<qint64>& ports);

} // namespace pomarel::PortColumn
