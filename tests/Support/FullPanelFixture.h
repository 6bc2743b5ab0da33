/*
 * Extends the agents-tab fixture with the ports tab, the footer and a factory for overlays, all
 * built over the panel, monitor and settings the base already holds. The constructor does the
 * wiring, so a test has a filled panel as soon as the fixture exists. An overlay is made only when
 * the factory is called for its kind.
 */
#pragma once

#include "Support/AgentsTabFixture.h"
#include "UI/agents/AgentsFooterMessage.h"
#include "UI/kit/ConfirmOverlay.h"
#include "UI/panel/CleanupOverlay.h"
#include "UI/panel/PanelFooter.h"
#include "UI/panel/RecentActionsOverlay.h"
#include "UI/ports/PortsPanel.h"
#include "UI/panel/PanelTabs.h"

namespace pomarel::test {

// The whole panel as the application fills it: both tabs, the footer and the
// overlays, over a monitor whose state the test holds.
struct FullPanelFixture : AgentsTabFixture {
    FullPanelFixture()
    {
        ports = PanelTabs::installPorts(*panel, *monitor, settings.get());
        footer = PanelFooter::install(*panel, *monitor, settings.get(), tab);
        // The factory captures this bare pointer and not the fixture, so it must not be called
        // after the monitor is gone.
        PortMonitor* source = monitor.get();
        panel->setOverlayFactory([source](PanelView& owner, PanelView::Overlay overlay) -> QWidget* {
            switch (overlay) {
            case PanelView::Overlay::confirm:
                return owner.confirmOverlay();
            case PanelView::Overlay::cleanup:
                return CleanupOverlay::forPanel(owner, *source);
            case PanelView::Overlay::recent:
                return RecentActionsOverlay::forPanel(owner, *source);
            case PanelView::Overlay::none:
                break;
            }
            return nullptr;
        });
    }
    AgentsFooterMessage* message() const { return footer->findChild<AgentsFooterMessage*>(); }

    PortsPanel* ports = nullptr;
    PanelFooter* footer = nullptr;
};

} // namespace pomarel::test
