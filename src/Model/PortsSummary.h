#pragma once

#include "Model/PortRow.h"

#include <QList>

namespace pomarel {

// The Ports tab's header counts: dev servers and their memory, and the
// clean-up candidates split into orphaned and (only) idle ones.
struct PortsSummary {
    int devServers = 0;
    quint64 devMemoryBytes = 0;
    int orphaned = 0;
    int idle = 0;

    PortsSummary() = default;
    explicit PortsSummary(const QList<PortRow>& rows);

    bool operator==(const PortsSummary&) const = default;
};

} // namespace pomarel
