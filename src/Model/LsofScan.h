#pragma once

#include "Model/ListeningSocket.h"

#include <QHash>
#include <QList>

namespace pomarel {

// What one lsof run found: every listening socket (each pid, host and port
// once, in lsof's order) and, per process, the local port of each of its
// established connections.
struct LsofScan {
    QList<ListeningSocket> listening;
    QHash<qint32, QList<qint64>> established;

    bool operator==(const LsofScan&) const = default;
};

} // namespace pomarel
