/*
 * Gives each group a fixed word for the phone and a translated title for its section.
 */
#include "Model/ProcessGroup.h"

#include <QCoreApplication>

namespace pomarel {

std::optional<QString> phoneName(ProcessGroup group)
{
    switch (group) {
    case ProcessGroup::dev:
        return QStringLiteral("dev");
    case ProcessGroup::dataContainer:
        return QStringLiteral("data");
    case ProcessGroup::system:
        // Falls out to the nullopt below. With no default label, the compiler can warn when a new
        // group is not handled.
        break;
    }
    return std::nullopt;
}

QString title(ProcessGroup group)
{
    switch (group) {
    case ProcessGroup::dev:
        return QCoreApplication::translate("ProcessGroup", "Dev");
    case ProcessGroup::dataContainer:
        return QCoreApplication::translate("ProcessGroup", "Databases & containers");
    case ProcessGroup::system:
        return QCoreApplication::translate("ProcessGroup", "System");
    }
    return {};
}

} // namespace pomarel
