#pragma once

#include "Model/UserAlert.h"
#include "Model/WaitSnapshot.h"
#include "Services/AgentController.h"
#include "Services/AgentEventCenter.h"
#include "Services/AgentHookEvent.h"
#include "Services/AntigravityHookEvent.h"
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
class HookReplying;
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
    // Posts an alert to the user (set by the application to the notifier).
    std::function<void(const UserAlert&)> postAlert = [](const UserAlert&) {};

    const WaitSnapshot& waits() const { return m_waits; }
    const ActivityTracker& activity() const { return m_activity; }
    KeepAwake& keepAwake() { return m_keepAwake; }
    AgentController& agentController() { return *m_agentController; }
    const UsageHistoryStore& history() const { return m_history; }
    AgentEventCenter& events() { return *m_events; }

    // Takes a URL opened with the program; a URL that is not an agent event
    // is ignored.
    void handleAgentEvent(const QUrl& url);

    // Messages of the hook socket, each with the connection it came on. No
    // agent is matched to them yet: the connection is closed without a reply,
    // which the hook takes as "no answer" and leaves the agent to ask in its
    // terminal.
    void handleAgentHook(const AgentHookEvent& event, const std::shared_ptr<HookReplying>& connection);
    void handleAntigravityHook(const AntigravityHookEvent& event, const std::shared_ptr<HookReplying>& connection);

    // Brings the agent's terminal to the front (no terminal is located yet).
    void openAgent(const AgentController::Member& agent);
    // Continues the agent if Pomarel paused it.
    void resume(const AgentController::Member& agent);
    // Brings the agent that has waited longest to the front; false when none
    // could be (no waits are tracked yet).
    bool jumpToLongestWaiting();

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
    std::unique_ptr<AgentEventCenter> m_events;
};

} // namespace pomarel
