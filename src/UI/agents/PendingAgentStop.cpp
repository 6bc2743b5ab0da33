/*
 * Composes the text that asks the user to confirm a stop. It works from the member list stored in
 * the struct, so the count and the preview describe the same processes, and adds a resume hint
 * when the agent's kind has a command for it.
 */
#include "UI/agents/PendingAgentStop.h"

#include "UI/tabkit/ProcessList.h"

#include <QCoreApplication>

namespace pomarel {

QString PendingAgentStop::resumeCommand(const AgentKind& kind)
{
    switch (kind.which()) {
    case AgentKind::Case::claude:
        return QStringLiteral("claude --resume");
    case AgentKind::Case::codex:
        return QStringLiteral("codex resume");
    case AgentKind::Case::gemini:
        return QStringLiteral("gemini --resume");
    default:
        return {};
    }
}

QString PendingAgentStop::message() const
{
    const ProcessList::Preview preview = ProcessList::preview(members);
    const QString count = QString::number(members.size());
    // The several-string form of arg() fills the places in one pass, so a process name that
    // contains "%1" is left as it is.
    const QString sentence = members.size() == 1
        ? QCoreApplication::translate("PendingAgentStop", "Will send SIGTERM to %1 process: %2%3.")
              .arg(count, preview.shown, preview.more)
        : QCoreApplication::translate("PendingAgentStop", "Will send SIGTERM to %1 processes: %2%3.")
              .arg(count, preview.shown, preview.more);
    const QString command = resumeCommand(agent.kind);
    // An empty command marks a kind without a known way to resume, so the message ends after the
    // first sentence.
    if (command.isEmpty())
        return sentence;
    return sentence + QStringLiteral("\n\n")
        + QCoreApplication::translate("PendingAgentStop", "Reopen the session later with: %1").arg(command);
}

} // namespace pomarel
