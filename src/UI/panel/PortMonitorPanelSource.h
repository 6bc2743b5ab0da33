#pragma once

#include "UI/panel/PanelMonitor.h"

#include <QPointer>

namespace pomarel {

class PortMonitor;

// The panel's view of the application's monitor: its list lengths and last
// refresh, with the monitor's change signals passed on, and the panel's
// refresh and open/close reports handed to it.
class PortMonitorPanelSource : public PanelMonitor {
    Q_OBJECT
public:
    explicit PortMonitorPanelSource(PortMonitor& monitor, QObject* parent = nullptr);

    int portCount() const override;
    int agentCount() const override;
    std::optional<QDateTime> lastUpdated() const override;
    void refresh() override;
    void setPanelOpen(bool open) override;

private:
    QPointer<PortMonitor> m_monitor;
};

} // namespace pomarel
