#pragma once

// Lets GoogleTest print JSONValues (and optionals of them) in failure
// messages as their JSON text.
#include "Shared/JSONValue.h"

#include <ostream>

namespace pomarel {

inline void PrintTo(const JSONValue& value, std::ostream* out)
{
    if (const auto bytes = value.encoded())
        *out << bytes->toStdString() << " (kind " << int(value.kind()) << ")";
    else
        *out << "(unwritable value of kind " << int(value.kind()) << ")";
}

} // namespace pomarel
