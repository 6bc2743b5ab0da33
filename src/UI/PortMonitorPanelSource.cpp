/*
 * Counts the panels that report themselves open.
 */
#include "UI/PortMonitorPanelSource.h"

#include "Services/PortMonitor.h"

namespace pomarel {

PortMonitorPanelSource::PortMonitorPanelSource(PortMonitor& monitor, QObject* parent)
    : PanelMonitor(parent)
    , m_monitor(&monitor)
{ }

void PortMonitorPanelSource::setPanelOpen(bool open)
{
    // Stops at 0, so a surplus close report cannot cancel a later open.
    m_openPanels = open ? m_openPanels + 1 : std::max(0, m_openPanels - 1);
}

} // namespace pomarel
