#pragma once

// Stand-ins for records that other parts of the tree define, reduced to the
// fields the agent list model reads. Each is removed once the real one lands.

#include "Services/AgentController.h"
#include "Services/Mobile/JSONValue.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <optional>

namespace pomarel {

struct AgentToolCall {
    QString tool;
    JSONValue args;
    QDateTime since;
    bool operator==(const AgentToolCall&) const = default;
};

} // namespace pomarel
