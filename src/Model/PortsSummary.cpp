/*
 * Counts dev servers over all rows, but left-over ones only among the clean-up candidates, so a
 * flagged row that may not be stopped adds to neither.
 */
#include "Model/PortsSummary.h"

#include "Model/PortListPlan.h"

namespace pomarel {

PortsSummary::PortsSummary(const QList<PortRow>& rows)
{
    for (const PortRow& row : rows) {
        if (row.group != ProcessGroup::dev)
            continue;
        ++devServers;
        devMemoryBytes += row.memoryBytes.value_or(0);
    }
    for (const PortRow& row : PortListPlan::cleanupCandidates(rows)) {
        // Orphan flags win: a row both folderDeleted and idle counts once, as orphaned.
        if (row.flags.contains(RowFlag::parentExited) || row.flags.contains(RowFlag::folderDeleted))
            ++orphaned;
        else
            ++idle;
    }
}

} // namespace pomarel
