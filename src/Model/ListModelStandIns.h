#pragma once

// Stand-ins for records that other parts of the tree define, reduced to the
// fields the agent list model reads. Each is removed once the real one lands.

#include "Services/Mobile/JSONValue.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <optional>

namespace pomarel {

class AgentController {
public:
    struct Member {
        qint32 pid = 0;
        quint64 startSec = 0;
        bool operator==(const Member&) const = default;
    };
};

inline size_t qHash(const AgentController::Member& member, size_t seed = 0) noexcept
{
    return qHashMulti(seed, member.pid, member.startSec);
}

struct AgentToolCall {
    QString tool;
    JSONValue args;
    QDateTime since;
    bool operator==(const AgentToolCall&) const = default;
};

} // namespace pomarel
