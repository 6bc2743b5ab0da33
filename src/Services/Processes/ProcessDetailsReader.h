#pragma once

#include "Model/ProcessDetails.h"

namespace pomarel::ProcFs {
struct ScanItem;
}

namespace pomarel::ProcessInspector {

// What /proc tells of `pid` beyond the process table: parent, group and
// owner, executable and working folder, arguments, resident memory and CPU
// time. Never fails: a vanished process gives a record with only `pid` and
// `sampledAtNs` set. The git fields are left for the caller. `scanned`, when
// given, is the process's stat file and owner as read a moment ago, which
// are then not read again.
ProcessDetails details(qint32 pid, const ProcFs::ScanItem* scanned = nullptr);

// The process's working folder; a folder that was deleted keeps its old path
// without the kernel's " (deleted)" mark. None when it cannot be read or is empty.
std::optional<QString> currentFolder(qint32 pid);

// Monotonic time in nanoseconds, not counting suspend.
quint64 monotonicNs();

} // namespace pomarel::ProcessInspector
