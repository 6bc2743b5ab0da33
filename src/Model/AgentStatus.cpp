/*
 * Turns a status into text and a stored number back into a status. The phone's names are fixed
 * strings, while titles go through Qt's translation and so vary with the language.
 */
#include "Model/AgentStatus.h"

#include <QCoreApplication>

namespace pomarel {

std::optional<AgentStatus> agentStatusFromRaw(int raw)
{
    // The check relies on contiguous values with `waiting` lowest and `paused` highest: 4 passes,
    // -1 and 5 give nothing.
    if (raw < int(AgentStatus::waiting) || raw > int(AgentStatus::paused))
        return std::nullopt;
    return AgentStatus(raw);
}

QString phoneName(AgentStatus status)
{
    switch (status) {
    case AgentStatus::waiting:
        return QStringLiteral("waiting");
    case AgentStatus::working:
        return QStringLiteral("working");
    case AgentStatus::ready:
        return QStringLiteral("ready");
    case AgentStatus::idle:
        return QStringLiteral("idle");
    case AgentStatus::paused:
        return QStringLiteral("paused");
    }
    // Reached only for a value that is none of the enumerators; the result is a null string.
    return {};
}

QString title(AgentStatus status)
{
    switch (status) {
    case AgentStatus::waiting:
        return QCoreApplication::translate("AgentStatus", "Waiting for you");
    case AgentStatus::working:
        return QCoreApplication::translate("AgentStatus", "Working");
    case AgentStatus::ready:
        return QCoreApplication::translate("AgentStatus", "Ready for you");
    case AgentStatus::idle:
        return QCoreApplication::translate("AgentStatus", "Idle");
    case AgentStatus::paused:
        return QCoreApplication::translate("AgentStatus", "Paused");
    }
    return {};
}

} // namespace pomarel
