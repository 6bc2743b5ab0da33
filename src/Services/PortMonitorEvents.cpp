// Hook and plugin events, terminal dialogs and the jump to the longest wait.
#include "Services/Mobile/HookReplying.h"
#include "Services/PortMonitor.h"

namespace pomarel {

void PortMonitor::handleAgentHook(const AgentHookEvent& event, const std::shared_ptr<HookReplying>& connection)
{
    Q_UNUSED(event);
    if (connection)
        connection->respond(std::nullopt);
}

void PortMonitor::handleAntigravityHook(
    const AntigravityHookEvent& event, const std::shared_ptr<HookReplying>& connection)
{
    Q_UNUSED(event);
    if (connection)
        connection->respond(std::nullopt);
}

void PortMonitor::screenDialog(const AgentController::Member& agent, bool shown)
{
    Q_UNUSED(agent);
    Q_UNUSED(shown);
}

QFuture<bool> PortMonitor::jumpToLongestWaiting()
{
    return QtFuture::makeReadyFuture(false);
}

} // namespace pomarel
