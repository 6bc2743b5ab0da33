#pragma once

#include "Model/WaitSnapshot.h"
#include "Services/AgentController.h"
#include "Services/KeepAwake.h"
#include "Services/Team/ActivityTracker.h"
#include "Services/UsageHistoryStore.h"

#include <QDateTime>
#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace pomarel {

class AppSettings;
struct UsageSnapshot;

// The central model of agents, ports and usage. Lives on the main thread.
class PortMonitor : public QObject {
    Q_OBJECT

public:
    PortMonitor(AppSettings& settings, UsageHistoryStore history, QObject* parent = nullptr);
    ~PortMonitor() override;

    // Called on the main thread after each usage refresh.
    std::function<void(std::shared_ptr<const UsageSnapshot>)> onUsageRefresh;
    // Called after each refresh while the panel is visible.
    std::function<void()> onVisibleRefresh;

    const WaitSnapshot& waits() const { return m_waits; }
    const ActivityTracker& activity() const { return m_activity; }
    KeepAwake& keepAwake() { return m_keepAwake; }
    AgentController& agentController() { return *m_agentController; }
    const UsageHistoryStore& history() const { return m_history; }

    // Takes a URL opened with the program; a URL that is not an agent event
    // is ignored.
    void handleAgentEvent(const QUrl& url);

    // Writes today's history record when history keeping is on and it changed
    // since the last write; `force` skips the minimum interval between writes.
    void flushHistory(const UsageSnapshot* usage, bool force, const QDateTime& now);

private:
    AppSettings& m_settings;
    UsageHistoryStore m_history;
    WaitSnapshot m_waits;
    ActivityTracker m_activity;
    KeepAwake m_keepAwake;
    std::unique_ptr<AgentController> m_agentController;
};

} // namespace pomarel
