#pragma once

namespace pomarel::HookInstaller {

// How a hook-table row is put into its agent's configuration.
enum class Method {
    mergeJSON, // merge hook groups into the "hooks" object of a JSON settings file
    mergeNamed, // set named top-level hook keys of a JSON file
    ownFile, // the snippet is the whole file
    manual, // the user pastes the snippet by hand
};

} // namespace pomarel::HookInstaller
