#pragma once

#include "Model/AgentRow.h"
#include "Model/ClaudeSession.h"
#include "Services/Processes/AncestryCache.h"
#include "Services/Processes/ProcessTable.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace pomarel {

// Looks up the process chains of event senders (ProcessTable::chainOf, through
// a cache that keeps the links of running processes) on a few background
// threads and hands each back on this object's thread in the order the
// lookups were asked for, so that the events of one agent reach the event
// centre in the order they arrived however the reads overlap.
class SenderChains : public QObject {
public:
    using Then = std::function<void(const ProcessTable::Chain&)>;

    static constexpr int threads = 4;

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
    void start(std::function<Found()> work, ThenWithSession then);
    void arrived(quint64 ticket, Found found);

    std::shared_ptr<AncestryCache> m_ancestry = std::make_shared<AncestryCache>();
    quint64 m_nextTicket = 0;
    quint64 m_nextDelivery = 0;
    std::map<quint64, ThenWithSession> m_asked; // lookups whose chain was not handed back yet
    std::map<quint64, Found> m_arrived; // chains that wait for an earlier one
};

} // namespace pomarel
