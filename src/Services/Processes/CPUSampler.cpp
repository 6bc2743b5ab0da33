/*
 * Keeps the last reading of each pid, so a new one gives CPU time over wall time: 50 ms of CPU in
 * 200 ms is 25 percent.
 */
#include "Services/Processes/CPUSampler.h"

namespace pomarel {

std::optional<double> CPUSampler::sample(qint32 pid, quint64 cpuNs, quint64 wall)
{
    const auto it = previous.constFind(pid);
    std::optional<double> percent;
    if (it != previous.cend() && cpuNs >= it->cpuNs && it->wall < wall)
        percent = double(cpuNs - it->cpuNs) / double(wall - it->wall) * 100.0;
    // Stored even when no percentage came out, so the next sample measures from here.
    previous.insert(pid, Reading {cpuNs, wall});
    return percent;
}

void CPUSampler::prune(const QSet<qint32>& keeping)
{
    previous.removeIf([&](const auto& entry) { return !keeping.contains(entry.key()); });
}

} // namespace pomarel
