#pragma once

#include "Model/AgentRow.h"
#include "Model/PortRow.h"
#include "Model/ProcessKey.h"
#include "Model/UsageSnapshot.h"
#include "Model/WaitSnapshot.h"
#include "Services/Asks/AgentAsk.h"
#include "Services/Phone/ChatAccess.h"
#include "Services/Phone/HandleMap.h"
#include "Shared/RelayMessage.h"

#include <QHash>
#include <QList>
#include <functional>
#include <memory>
#include <optional>

namespace pomarel {

// The phone's whole picture of this computer at one moment, made from the
// monitor's rows, the held asks and the user's switches, and brought within
// the budget of one frame. Works on copies; runs on the main thread, since it
// hands out the phone's ids.
class SnapshotBuilder {
public:
    SnapshotBuilder() = delete;

    struct Switches {
        bool replies = false;
        bool taskTitles = false;
        bool chat = false;
        bool prompts = false;
        bool usage = false;
        bool stops = false;
    };

    // Everything a snapshot is made of, read at one moment.
    struct Inputs {
        QList<AgentRow> agents; // in the monitor's order
        QList<PortRow> ports;
        WaitSnapshot waits;
        std::shared_ptr<const UsageSnapshot> usage;
        // What each waiting agent waits for, read afresh; agents that do not
        // wait have no entry.
        QHash<ProcessKey, AgentWait> freshWaits;
        Switches switches;
        double ts = 0; // seconds since 1970
        std::function<std::optional<RelayMessage::PendingAsk>(const ProcessKey&)> heldAsk;
        std::function<ChatAccess(const AgentRow&)> access;
    };

    // The snapshot of `in`: every agent, in order, with an id from `ids`
    // (pruned to these agents), and the ports of ports() with ids from
    // `portIds`.
    static RelayMessage::Snapshot build(
        const Inputs& in, HandleMap<ProcessKey>& ids, HandleMap<ProcessKey>& portIds);

    // The dev and data rows with listening ports, dev first, by first port
    // then pid, at most 40; `ids` keeps the ids of these rows only.
    static QList<RelayMessage::Port> ports(const QList<PortRow>& rows, HandleMap<ProcessKey>& ids, bool stopsEnabled);

    // Whether the phone may approve the agent's own prompt, and what it asks
    // besides a permission ("question", "plan").
    struct Approval {
        bool canApprove = false;
        std::optional<QString> asks;
        friend bool operator==(const Approval&, const Approval&) = default;
    };
    static Approval approval(const AgentRow& row, std::optional<AgentWait> freshWait, bool repliesEnabled);

    // How many entries of the wait queue each agent of `in` has, in the
    // order of `in.agents`.
    static QList<qint64> queuedWaits(const Inputs& in);

    // A snapshot brought within the frame budget, and what had to go beyond
    // the usual cuts (ports, then asks shortened, then asks dropped) for it
    // to fit: every agent's title and branch, then agents from the end. The
    // totals then count the agents sent, and the waits of those agents
    // (`queued`, from queuedWaits(), says how many each has; without it
    // the waiting count stays as it was).
    struct Fitted {
        RelayMessage::Snapshot snapshot;
        bool namesDropped = false;
        qsizetype agentsDropped = 0;
    };
    static Fitted fitting(const RelayMessage::Snapshot& snapshot, const QList<qint64>& queued = {});
};

} // namespace pomarel
