/*
 * Fixes the answer at the first call; later environment changes have no effect.
 */
#include "Services/Settings/SecretStores.h"

#include <QtGlobal>

namespace pomarel::SecretStores {

bool isTestHost()
{
    static const bool testHost = qEnvironmentVariableIsSet("XCTestConfigurationFilePath");
    return testHost;
}

} // namespace pomarel::SecretStores
