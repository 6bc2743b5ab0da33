#pragma once

#include "Model/LsofScan.h"

#include <QString>
#include <optional>
#include <utility>

namespace pomarel::LsofParser {

// Parses lsof's field output ("-F pcunT": one field per line, the first
// character naming it) in one pass. Malformed records are skipped; this never
// fails.
LsofScan scan(QStringView output);

// The local host and port of a socket name ("*:3000", "127.0.0.1:5173",
// "[::1]:8080", "a:1->b:2" gives a and 1); nothing when it has no port.
std::optional<std::pair<QString, qint64>> splitAddress(QStringView name);

} // namespace pomarel::LsofParser
