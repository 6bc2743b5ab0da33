#pragma once

#include "Model/PortRow.h"

#include <initializer_list>

namespace pomarel::test {

// A killable dev row on `ports` with the given pid, the starting point of
// most port-row fixtures.
inline PortRow devRow(qint32 pid, std::initializer_list<qint64> ports = {3000})
{
    PortRow row;
    row.pid = pid;
    row.name = QStringLiteral("node");
    row.ports = ports;
    row.group = ProcessGroup::dev;
    row.isKillable = true;
    row.startSec = 1000;
    row.cpuPercent = 0.0;
    return row;
}

} // namespace pomarel::test
