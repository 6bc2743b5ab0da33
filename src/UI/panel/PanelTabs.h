#pragma once

namespace pomarel {

class AgentsTab;
class AppSettings;
class PanelView;
class PortMonitor;
class PortsPanel;

// The panel's tabs, each built into a panel and tied to it: the tab takes the
// panel's search text for it and edits it, takes keys only while no card
// covers the panel, forgets its selection when the panel hides and asks the
// panel for its confirmations and the clean-up card.
namespace PanelTabs {

PortsPanel* installPorts(PanelView& panel, PortMonitor& monitor, AppSettings* settings);
AgentsTab* installAgents(PanelView& panel, PortMonitor& monitor, AppSettings* settings);

} // namespace PanelTabs

} // namespace pomarel
