#include "Model/ProcessGroup.h"

#include <QCoreApplication>

namespace pomarel {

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
