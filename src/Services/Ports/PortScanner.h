#pragma once

#include "Model/LsofScan.h"
#include "Services/Ports/PortScannerError.h"

#include <QFuture>
#include <QStringList>
#include <chrono>
#include <optional>
#include <variant>

namespace pomarel::PortScanner {

using Result = std::variant<LsofScan, PortScannerError>;

// lsof is ended (SIGTERM, then SIGKILL) when it runs longer than this.
inline constexpr std::chrono::milliseconds timeout {3000};

// lsof's arguments: full command names, numeric hosts and ports, TCP sockets
// in the LISTEN and ESTABLISHED states, field output, and no kernel calls
// that can block on a hung file system.
QStringList arguments();

// The listening and established TCP sockets: from the kernel (kernelScan()),
// or, where the kernel refuses to list them, from lsof (runLsof()). Blocks the
// calling thread (never the main thread).
Result run();

// Runs lsof and parses what it prints. Exit status 0 and 1 are both success.
Result runLsof();

// The same listing without lsof: the kernel's list of TCP sockets (netlink
// socket diagnostics) and each socket's processes from their descriptors,
// remembered from one call to the next (calls are serialised). Nothing when
// the kernel refuses the request or /proc cannot be listed. Each listening
// socket is given as lsof gives it (host "*" for any address, IPv6 in
// brackets, the command name and the /proc owner of each process holding it);
// `established` holds, for each process, the connections on the ports it
// listens on (the only ones a port row counts).
std::optional<LsofScan> kernelScan();

// Runs run() on a background thread.
QFuture<Result> scan();

} // namespace pomarel::PortScanner
