#pragma once

#include "Model/LsofScan.h"
#include "Services/Ports/PortScannerError.h"

#include <QFuture>
#include <QStringList>
#include <chrono>
#include <variant>

namespace pomarel::PortScanner {

using Result = std::variant<LsofScan, PortScannerError>;

// lsof is ended (SIGTERM, then SIGKILL) when it runs longer than this.
inline constexpr std::chrono::milliseconds timeout {3000};

// lsof's arguments: full command names, numeric hosts and ports, TCP sockets
// in the LISTEN and ESTABLISHED states, field output, and no kernel calls
// that can block on a hung file system.
QStringList arguments();

// Runs lsof and parses what it prints; blocks the calling thread (never the
// main thread). Exit status 0 and 1 are both success.
Result run();

// Runs run() on a background thread.
QFuture<Result> scan();

} // namespace pomarel::PortScanner
