/*
 * Turns the outcome of a stop attempt into what the row shows next; a process that is gone leaves
 * no state behind.
 */
#include "Model/KillState.h"

#include <QCoreApplication>

namespace pomarel {

std::optional<KillState> KillState::after(const KillOutcome& outcome)
{
    switch (outcome.kind) {
    // A process that had already gone counts as stopped, so it raises no message.
    case KillOutcome::Kind::Exited:
    case KillOutcome::Kind::NotFound:
        return std::nullopt;
    case KillOutcome::Kind::StillRunning:
        return needsForce();
    case KillOutcome::Kind::NotPermitted:
        return failed(QCoreApplication::translate("ProcessKiller", "Not permitted to stop this process"));
    case KillOutcome::Kind::Refused:
        return failed(outcome.text);
    }
    return std::nullopt;
}

} // namespace pomarel
