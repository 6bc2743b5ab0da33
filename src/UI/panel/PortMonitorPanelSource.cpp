/*
 * Adapts a PortMonitor to the PanelMonitor interface: its change signals are passed on directly,
 * and each query or command is handed to it. The monitor is held by a QPointer, so once it is
 * destroyed the counts are 0, the time is none and the commands do nothing.
 */
#include "UI/panel/PortMonitorPanelSource.h"

#include "Services/Monitor/PortMonitor.h"

namespace pomarel {

PortMonitorPanelSource::PortMonitorPanelSource(PortMonitor& monitor, QObject* parent)
    : PanelMonitor(parent)
    , m_monitor(&monitor)
{
    connect(&monitor, &PortMonitor::rowsChanged, this, &PanelMonitor::portsChanged);
    connect(&monitor, &PortMonitor::agentsChanged, this, &PanelMonitor::agentsChanged);
    connect(&monitor, &PortMonitor::lastUpdatedChanged, this, &PanelMonitor::lastUpdatedChanged);
}

int PortMonitorPanelSource::portCount() const
{
    return m_monitor ? int(m_monitor->rows().size()) : 0;
}

int PortMonitorPanelSource::agentCount() const
{
    return m_monitor ? int(m_monitor->agents().size()) : 0;
}

std::optional<QDateTime> PortMonitorPanelSource::lastUpdated() const
{
    return m_monitor ? m_monitor->lastUpdated() : std::nullopt;
}

void PortMonitorPanelSource::refresh()
{
    if (m_monitor)
        m_monitor->refresh();
}

void PortMonitorPanelSource::setPanelOpen(bool open)
{
    if (m_monitor)
        m_monitor->setPanelOpen(open);
}

} // namespace pomarel
