#pragma once

#include "UI/panel/PanelMonitor.h"

namespace pomarel::test {

// A monitor for panel tests: counts it is given, and the calls it receives.
class FakePanelMonitor : public PanelMonitor {
public:
    int ports = 0;
    int agents = 0;
    std::optional<QDateTime> updated;
    int refreshes = 0;
    // The open-panel count as the monitor keeps it (never below 0).
    int openPanels = 0;
    QList<bool> openCalls;

    int portCount() const override { return ports; }
    int agentCount() const override { return agents; }
    std::optional<QDateTime> lastUpdated() const override { return updated; }
    void refresh() override { ++refreshes; }
    void setPanelOpen(bool open) override
    {
        openCalls.append(open);
        openPanels = open ? openPanels + 1 : std::max(0, openPanels - 1);
    }

    void setCounts(int portCount, int agentCount)
    {
        ports = portCount;
        agents = agentCount;
        Q_EMIT portsChanged();
        Q_EMIT agentsChanged();
    }
};

} // namespace pomarel::test
