#pragma once

#include <QString>
#include <optional>

namespace pomarel::TerminalForeground {

// Whether the process `pid` that started at `startSec` (whole seconds since
// 1970) still runs and is in the foreground of its controlling terminal: the
// terminal's foreground process group is the process's own group. When
// `ttyPath` is given ("/dev/pts/3"), the controlling terminal must be that
// device as well.
//
// Keys are only ever typed into a terminal for which this holds, so that a
// pane whose agent has ended (or has a job of its own in the foreground, or
// was handed to another program) never receives them.
bool holds(qint32 pid, quint64 startSec, const std::optional<QString>& ttyPath = std::nullopt);

} // namespace pomarel::TerminalForeground
