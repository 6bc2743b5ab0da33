#pragma once

#include "UI/PanelMonitor.h"

#include <QPointer>

namespace pomarel {

class PortMonitor;

// The panel's view of the application's monitor. The monitor publishes no
// port or agent lists and keeps no refresh loop yet, so the counts read 0,
// no refresh has happened and the open-panel reports only are counted here.
class PortMonitorPanelSource : public PanelMonitor {
    Q_OBJECT
public:
    explicit PortMonitorPanelSource(PortMonitor& monitor, QObject* parent = nullptr);

    int portCount() const override { return 0; }
    int agentCount() const override { return 0; }
    std::optional<QDateTime> lastUpdated() const override { return std::nullopt; }
    void refresh() override { }
    void setPanelOpen(bool open) override;
    // How many panels are on screen.
    int openPanels() const { return m_openPanels; }

private:
    QPointer<PortMonitor> m_monitor;
    int m_openPanels = 0;
};

} // namespace pomarel
