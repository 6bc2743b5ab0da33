/*
 * Adds up agent-seconds of work and the peak agent count for one calendar day, fed by advance()
 * with increasing times; report() gives zeros for another day.
 */
#include "Services/Team/ActivityTracker.h"

#include "Model/DayKey.h"
#include "Platform/Clock.h"

#include <algorithm>
#include <cmath>

namespace pomarel {

void ActivityTracker::advance(int working, int total, const QDateTime& now, const Calendar& calendar)
{
    const QString today = DayKey::string(now, calendar);
    if (today != day) {
        day = today;
        workingSec = 0;
        agentsMax = 0;
        last.reset();
    }
    if (last) {
        const double gap = secondsBetween(*last, now);
        // The gap counts at the present number of agents: 2 working after 30 s add 60.
        if (gap > 0 && gap <= maxGapSec)
            workingSec += gap * working;
    }
    last = now;
    agentsMax = std::max(agentsMax, total);
}

ActivityTracker::Report ActivityTracker::report(const QString& dayKey) const
{
    if (dayKey != day)
        return {};
    return Report {qint64(std::floor(workingSec)), agentsMax};
}

} // namespace pomarel
