/*
 * Converts phases to and from their file words, and decides whether an agent waits for the user
 * and since when. waitStart() asks awaitsUser() first, so both follow one rule.
 */
#include "Model/OrcaAgentState.h"

namespace pomarel {

std::optional<OrcaAgentState::Phase> OrcaAgentState::phaseFromRaw(QStringView raw)
{
    // Compares with rawValue(), exactly and with case. A phase missing from this list would be
    // written but not read back.
    for (Phase phase : {Phase::working, Phase::blocked, Phase::waiting, Phase::done, Phase::idle}) {
        if (raw == rawValue(phase))
            return phase;
    }
    return std::nullopt;
}

QString OrcaAgentState::rawValue(Phase phase)
{
    switch (phase) {
    case Phase::working:
        return QStringLiteral("working");
    case Phase::blocked:
        return QStringLiteral("blocked");
    case Phase::waiting:
        return QStringLiteral("waiting");
    case Phase::done:
        return QStringLiteral("done");
    case Phase::idle:
        return QStringLiteral("idle");
    }
    return {};
}

const QSet<QString>& OrcaAgentState::userInputTools()
{
    static const QSet<QString> tools {QStringLiteral("AskUserQuestion"), QStringLiteral("ExitPlanMode")};
    return tools;
}

bool OrcaAgentState::awaitsUser() const
{
    switch (phase) {
    case Phase::blocked:
    case Phase::waiting:
        return true;
    case Phase::working:
        // A working agent counts only when the event and the tool both fit; without a tool name it
        // is simply busy.
        return hookEvent == QStringLiteral("PreToolUse") && toolName && userInputTools().contains(*toolName);
    case Phase::done:
    case Phase::idle:
        return false;
    }
    return false;
}

std::optional<QDateTime> OrcaAgentState::waitStart() const
{
    if (!awaitsUser())
        return std::nullopt;
    // While working, the phase began before the question, so startedAt would count work as
    // waiting.
    return phase == Phase::working ? lastEventAt : startedAt;
}

} // namespace pomarel
