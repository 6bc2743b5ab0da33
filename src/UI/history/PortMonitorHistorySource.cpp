/*
 * Presents the port monitor as a HistorySource: its two change signals are passed on as this
 * object's own, and each getter asks the monitor at the time of the call. Nothing is kept here, so
 * the monitor has to outlive the calls.
 */
#include "UI/history/PortMonitorHistorySource.h"

#include "Services/Monitor/PortMonitor.h"

namespace pomarel {

PortMonitorHistorySource::PortMonitorHistorySource(PortMonitor* monitor, QObject* parent)
    : HistorySource(parent)
    , m_monitor(monitor)
{
    connect(monitor, &PortMonitor::usageChanged, this, &HistorySource::usageChanged);
    connect(monitor, &PortMonitor::waitsChanged, this, &HistorySource::waitsChanged);
}

UsageHistoryStore PortMonitorHistorySource::history() const
{
    return m_monitor->history();
}

std::shared_ptr<const UsageSnapshot> PortMonitorHistorySource::usage() const
{
    return m_monitor->usage();
}

QList<WaitTotal> PortMonitorHistorySource::waitsToday() const
{
    return m_monitor->waits().today.values();
}

} // namespace pomarel
