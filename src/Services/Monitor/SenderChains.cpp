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
    const quint64 ticket = m_nextTicket++;
    m_asked.emplace(ticket, std::move(then));
    auto found = runInBackground(std::move(work), sharedPool("monitor.senders", threads));
    // The watcher is this object's: a lookup still running when it goes is never handed back.
    whenFinished(found, this, [this, ticket](const Found& chain) { arrived(ticket, chain); });
}

void SenderChains::arrived(quint64 ticket, Found found)
{
    m_arrived.emplace(ticket, std::move(found));
    while (!m_arrived.empty() && m_arrived.begin()->first == m_nextDelivery) {
        auto node = m_arrived.extract(m_arrived.begin());
        auto asked = m_asked.extract(m_nextDelivery);
        ++m_nextDelivery;
        // The handler may ask for more lookups; nothing above is held across it.
        if (!asked.empty() && asked.mapped())
            asked.mapped()(node.mapped().chain, node.mapped().session);
    }
}

} // namespace pomarel
