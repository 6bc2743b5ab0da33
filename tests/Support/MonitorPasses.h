#pragma once

#include "Model/AgentRow.h"
#include "Model/PortRow.h"
#include "Services/Monitor/PortMonitor.h"

#include <optional>

namespace pomarel::test {

// Runs full passes of `monitor` until one lists a row of `pid`; nothing when
// none has within 20 s.
std::optional<PortRow> listedPortRow(PortMonitor& monitor, qint32 pid);
std::optional<AgentRow> listedAgentRow(PortMonitor& monitor, qint32 pid);

} // namespace pomarel::test
