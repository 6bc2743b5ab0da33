/*
 * Finds one process's row by running monitor passes and reading the result after each. The two
 * public functions differ just in the getter they hand to the shared template, which starts a
 * refresh, waits for it to finish and then searches the fresh rows.
 */
#include "Support/MonitorPasses.h"

#include "Support/SpawnedGroup.h"

namespace pomarel::test {

namespace {

template <typename Row, typename Rows> std::optional<Row> listed(PortMonitor& monitor, qint32 pid, Rows rows)
{
    std::optional<Row> found;
    eventually(
        [&] {
            const QFuture<void> pass = monitor.refresh();
            eventually([&] { return pass.isFinished(); }, 60000);
            // The search goes on after a match, so with several rows of the pid the last one is
            // returned.
            for (const Row& row : rows()) {
                if (row.pid == pid)
                    found = row;
            }
            return found.has_value();
        },
        60000);
    return found;
}

} // namespace

std::optional<PortRow> listedPortRow(PortMonitor& monitor, qint32 pid)
{
    return listed<PortRow>(monitor, pid, [&] { return monitor.rows(); });
}

std::optional<AgentRow> listedAgentRow(PortMonitor& monitor, qint32 pid)
{
    return listed<AgentRow>(monitor, pid, [&] { return monitor.agents(); });
}

} // namespace pomarel::test
