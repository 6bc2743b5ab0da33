#pragma once

#include "UI/history/HistorySource.h"

namespace pomarel {

class PortMonitor;

// The history window's view of the application's monitor.
class PortMonitorHistorySource : public HistorySource {
    Q_OBJECT
public:
    explicit PortMonitorHistorySource(PortMonitor* monitor, QObject* parent = nullptr);

    UsageHistoryStore history() const override;
    std::shared_ptr<const UsageSnapshot> usage() const override;
    QList<WaitTotal> waitsToday() const override;

private:
    PortMonitor* m_monitor;
};

} // namespace pomarel
