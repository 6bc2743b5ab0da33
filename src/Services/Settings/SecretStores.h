#pragma once

namespace pomarel::SecretStores {

// True when the process runs inert, under a test host: its environment holds
// the variable "XCTestConfigurationFilePath" (whatever its value). Computed
// once, on first use. Inert mode keeps settings in a separate suite wiped at
// start, keeps secrets in memory, imports nothing and starts no service.
bool isTestHost();

} // namespace pomarel::SecretStores
