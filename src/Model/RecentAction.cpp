#include "Model/RecentAction.h"

namespace pomarel {

RecentAction RecentAction::make(QDateTime at, QString name, qint32 pid, std::optional<QString> project, Outcome outcome)
{
    return RecentAction {
        QUuid::createUuid(), std::move(at), std::move(name), pid, std::move(project), std::move(outcome)};
}

} // namespace pomarel
