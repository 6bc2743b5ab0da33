#pragma once

#include "Model/AgentRow.h"
#include "Model/ClaudeSession.h"
#include "Services/Processes/AncestryCache.h"
#include "Services/Processes/ProcessTable.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pomarel {

// Looks up the process chains of event senders (ProcessTable::chainOf, through
// a cache that keeps the links of running processes) on a background thread
// and hands each back on this object's thread in the order the lookups were
// asked for, so that the events of one agent reach the event centre in the
// order they arrived. Lookups asked while others run are read together next,
// in one trip to the background and back, so that a burst of events costs
// one hand-over rather than one each.
class SenderChains : public QObject {
public:
    using Then = std::function<void(const ProcessTable::Chain&)>;

    explicit SenderChains(QObject* parent = nullptr);
    // Lookups still running are dropped: their `then` is never called.
    ~SenderChains() override;

    // The chain of `pid` (an empty one without a pid), ended after the first
    // link that one of `agents` stands for (read up to the top when there are
    // none); `then` is called with it once every earlier lookup's has run.
    void lookUp(std::optional<qint32> pid, const QList<AgentRow>& agents, Then then);

    // The whole chain of `pid`, with the session file in `sessionsFolder` of
    // its first link that is one of `sessionPids`, read at the same time (as
    // it is when the event arrives, not as the last pass saw it). Handed back
    // in the same order as every other lookup.
    using ThenWithSession = std::function<void(const ProcessTable::Chain&, const std::optional<ClaudeSession>&)>;
    void lookUp(
        qint32 pid, const QSet<qint32>& sessionPids, const QString& sessionsFolder, ThenWithSession then);

private:
    struct Found {
        ProcessTable::Chain chain;
        std::optional<ClaudeSession> session;
    };
    struct Lookup {
        std::function<Found()> work;
        ThenWithSession then;
    };
    void start(std::function<Found()> work, ThenWithSession then);
    // Reads every lookup waiting now, in one background task.
    void startBatch();

    std::shared_ptr<AncestryCache> m_ancestry = std::make_shared<AncestryCache>();
    std::vector<Lookup> m_waiting; // asked while a batch runs
    bool m_running = false;
};

} // namespace pomarel
