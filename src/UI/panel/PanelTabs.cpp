/*
 * Creates a tab, ties it to the panel and hands it over as that tab's content. Search text, key
 * handling and resets flow from panel to tab by signals. The Ports tab sends its requests back
 * through callbacks, while the Agents tab is given the panel itself.
 */
#include "UI/panel/PanelTabs.h"

#include "UI/agents/AgentsTab.h"
#include "UI/panel/PanelView.h"
#include "UI/ports/PortsPanel.h"

#include <QPointer>

namespace pomarel::PanelTabs {

PortsPanel* installPorts(PanelView& panel, PortMonitor& monitor, AppSettings* settings)
{
    auto* tab = new PortsPanel(monitor, settings);
    // The callbacks below are no connections that end with the panel; the guarded pointer makes a
    // late call do nothing.
    QPointer<PanelView> view(&panel);
    tab->requestCleanup = [view] {
        if (view)
            view->requestCleanup();
    };
    tab->confirm = [view](Confirmation confirmation) {
        if (view)
            view->confirm(std::move(confirmation));
    };
    // The id is compared so that a confirmation which has since replaced this tab's own stays up.
    tab->withdraw = [view](const QUuid& id) {
        if (view && view->confirmation() && view->confirmation()->id == id)
            view->dismissConfirmation();
    };
    tab->setQuery(panel.portQuery());
    tab->setHandlesKeys(panel.handlesKeys());
    // Queued: the panel empties its search as its window hides, which may be
    // while the window is being torn down.
    QObject::connect(&panel, &PanelView::portQueryChanged, tab, &PortsPanel::setQuery, Qt::QueuedConnection);
    // The panel ignores text equal to what it holds, which ends the round trip between the two.
    QObject::connect(tab, &PortsPanel::queryEdited, &panel, &PanelView::setPortQuery);
    QObject::connect(&panel, &PanelView::handlesKeysChanged, tab, &PortsPanel::setHandlesKeys);
    QObject::connect(&panel, &PanelView::resetRequested, tab, &PortsPanel::reset);
    // Leaving the tab drops its selection, as a tab built anew would have none.
    QObject::connect(&panel, &PanelView::tabChanged, tab, [tab](PanelTab current) {
        if (current != PanelTab::ports)
            tab->clearSelection();
    });
    // Deletes the page that held this place; the panel's stack becomes the tab's parent.
    panel.setTabContent(PanelTab::ports, tab);
    return tab;
}

AgentsTab* installAgents(PanelView& panel, PortMonitor& monitor, AppSettings* settings)
{
    auto* tab = new AgentsTab(monitor, settings, &panel);
    QObject::connect(&panel, &PanelView::agentQueryChanged, tab, &AgentsTab::showQuery);
    QObject::connect(&panel, &PanelView::resetRequested, tab, &AgentsTab::reset);
    QObject::connect(&panel, &PanelView::handlesKeysChanged, tab, &AgentsTab::setHandlesKeys);
    panel.setTabContent(PanelTab::agents, tab);
    return tab;
}

} // namespace pomarel::PanelTabs
