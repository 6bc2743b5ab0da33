#include "Services/Monitor/SenderChains.h"

#include "Platform/BackgroundTask.h"
#include "Services/Agents/ClaudeSessionReader.h"

#include <algorithm>

namespace pomarel {

SenderChains::SenderChains(QObject* parent)
    : QObject(parent)
{
}

SenderChains::~SenderChains() = default;

void SenderChains::lookUp(std::optional<qint32> pid, const QList<AgentRow>& agents, Then then)
{
    const auto isAgent = [&agents](const ProcessKey& link) {
        return std::any_of(agents.cbegin(), agents.cend(),
            [&link](const AgentRow& row) { return row.pid == link.pid && row.startSec == link.startSec; });
    };
    // A sender whose every link is known and still runs (a plugin inside its
    // agent, a long-lived client) is answered at once, without a trip to the
    // background, when no earlier lookup is still on its way.
    if (pid && !m_running && m_waiting.empty()) {
        if (const std::optional<ProcessTable::Chain> chain = m_ancestry->keptChainOf(*pid, isAgent)) {
            then(*chain);
            return;
        }
    }
    start(
        [ancestry = m_ancestry, pid, agents] {
            Found found;
            if (pid) {
                found.chain = ancestry->chainOf(*pid, [&agents](const ProcessKey& link) {
                    return std::any_of(agents.cbegin(), agents.cend(),
                        [&link](const AgentRow& row) { return row.pid == link.pid && row.startSec == link.startSec; });
                });
            }
            return found;
        },
        [then = std::move(then)](const ProcessTable::Chain& chain, const std::optional<ClaudeSession>&) {
            then(chain);
        });
}

void SenderChains::lookUp(
    qint32 pid, const QSet<qint32>& sessionPids, const QString& sessionsFolder, ThenWithSession then)
{
    start(
        [ancestry = m_ancestry, pid, sessionPids, sessionsFolder] {
            Found found;
            found.chain = ancestry->chainOf(pid);
            const auto owner = std::find_if(found.chain.links.cbegin(), found.chain.links.cend(),
                [&sessionPids](const ProcessKey& link) { return sessionPids.contains(link.pid); });
            if (owner != found.chain.links.cend())
                found.session = ClaudeSessionReader::read(sessionsFolder, owner->pid);
            return found;
        },
        std::move(then));
}

void SenderChains::start(std::function<Found()> work, ThenWithSession then)
{
    m_waiting.push_back(Lookup {std::move(work), std::move(then)});
    if (!m_running)
        startBatch();
}

void SenderChains::startBatch()
{
    m_running = true;
    std::vector<std::function<Found()>> works;
    std::vector<ThenWithSession> thens;
    works.reserve(m_waiting.size());
    thens.reserve(m_waiting.size());
    for (Lookup& lookup : m_waiting) {
        works.push_back(std::move(lookup.work));
        thens.push_back(std::move(lookup.then));
    }
    m_waiting.clear();
    auto found = runInBackground(
        [works = std::move(works)] {
            std::vector<Found> chains;
            chains.reserve(works.size());
            for (const std::function<Found()>& work : works)
                chains.push_back(work());
            return chains;
        },
        sharedPool("monitor.senders", 1));
    // The watcher is this object's: lookups still running when it goes are never handed back.
    whenFinished(found, this, [this, thens = std::move(thens)](const std::vector<Found>& chains) {
        m_running = false;
        // A handler may ask for more lookups: they start as the next batch,
        // whose chains come back after all of these.
        for (std::size_t i = 0; i < chains.size() && i < thens.size(); ++i) {
            if (thens[i])
                thens[i](chains[i].chain, chains[i].session);
        }
        if (!m_running && !m_waiting.empty())
            startBatch();
    });
}

} // namespace pomarel
