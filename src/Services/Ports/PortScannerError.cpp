/*
 * Gives each way an lsof run can fail a translated sentence for display; only the exit failure
 * includes the status.
 */
#include "Services/Ports/PortScannerError.h"

#include <QCoreApplication>

namespace pomarel {

QString PortScannerError::description() const
{
    switch (kind) {
    case Kind::failed:
        return QCoreApplication::translate("PortScanner", "lsof failed (code %1)").arg(status);
    case Kind::timedOut:
        return QCoreApplication::translate("PortScanner", "lsof did not respond within 3 seconds");
    case Kind::notStarted:
        return QCoreApplication::translate("PortScanner", "lsof could not be started");
    }
    // Reached only if the kind holds no listed value.
    return {};
}

} // namespace pomarel
