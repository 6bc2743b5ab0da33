/*
 * Turns the kill state a row holds into a settled outcome and builds log entries, each under a
 * random id so two otherwise equal stops stay distinct.
 */
#include "Model/RecentAction.h"

namespace pomarel {

RecentAction::Outcome RecentAction::Outcome::from(const std::optional<KillState>& state)
{
    if (!state)
        return stopped();
    switch (state->kind) {
    case KillState::Kind::Failed:
        return failed(state->text);
    case KillState::Kind::NeedsForce:
        return stillRunning();
    case KillState::Kind::Terminating:
        break;
    }
    // Terminating lands here too, because it is no failure.
    return stopped();
}

RecentAction RecentAction::make(QDateTime at, QString name, qint32 pid, std::optional<QString> project, Outcome outcome)
{
    return RecentAction {
        QUuid::createUuid(), std::move(at), std::move(name), pid, std::move(project), std::move(outcome)};
}

} // namespace pomarel
