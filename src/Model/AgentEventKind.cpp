/*
 * Turns event kinds into texts and back, the way back searching the texts the switch makes.
 */
#include "Model/AgentEventKind.h"

namespace pomarel {

QString rawValue(AgentEventKind kind)
{
    switch (kind) {
    case AgentEventKind::start:
        return QStringLiteral("start");
    case AgentEventKind::stop:
        return QStringLiteral("stop");
    case AgentEventKind::input:
        return QStringLiteral("input");
    }
    return {};
}

std::optional<AgentEventKind> agentEventKind(QStringView raw)
{
    // A new kind must join this list too, or its text is never recognised.
    for (const AgentEventKind kind : {AgentEventKind::start, AgentEventKind::stop, AgentEventKind::input}) {
        if (raw == rawValue(kind))
            return kind;
    }
    return std::nullopt;
}

} // namespace pomarel
