/*
 * Keeps two independent maps: which threads' waits each agent carries, and which request keys are
 * open on each thread. told and asked fill them; end removes a thread from both and reports the
 * agents left without a wait. Entries that become empty are erased, so an agent's presence in
 * m_carried means it carries something.
 */
#include "Services/Codex/CodexWaits.h"

namespace pomarel {

void CodexWaits::told(const ProcessKey& agent, const QString& thread)
{
    m_carried[agent].insert(thread);
}

void CodexWaits::asked(const QString& thread, const QString& key)
{
    QStringList& requests = m_requests[thread];
    if (!requests.contains(key))
        requests.append(key);
}

void CodexWaits::resolved(const QString& thread, const QString& key)
{
    const auto requests = m_requests.find(thread);
    if (requests == m_requests.end())
        return;
    // Without its last request the thread loses its entry here, but agents carry its wait until
    // end.
    requests->second.removeAll(key);
    if (requests->second.isEmpty())
        m_requests.erase(requests);
}

// If one agent carries threads A and B and another only A, ending A returns just the second.
QSet<ProcessKey> CodexWaits::end(const QString& thread)
{
    m_requests.erase(thread);
    QSet<ProcessKey> done;
    for (auto it = m_carried.begin(); it != m_carried.end();) {
        if (!it->second.erase(thread)) {
            ++it;
            continue;
        }
        if (!it->second.empty()) {
            ++it;
            continue;
        }
        done.insert(it->first);
        it = m_carried.erase(it);
    }
    return done;
}

bool CodexWaits::carries(const ProcessKey& agent, const QString& thread) const
{
    const auto carried = m_carried.find(agent);
    return carried != m_carried.end() && carried->second.contains(thread);
}

bool CodexWaits::carriesAny(const ProcessKey& agent) const
{
    return m_carried.contains(agent);
}

QStringList CodexWaits::requests(const QString& thread) const
{
    const auto requests = m_requests.find(thread);
    return requests == m_requests.end() ? QStringList() : requests->second;
}

void CodexWaits::keepOnly(const QSet<ProcessKey>& live)
{
    // Requests stay, since they belong to threads.
    std::erase_if(m_carried, [&live](const auto& carried) { return !live.contains(carried.first); });
}

void CodexWaits::clear()
{
    m_carried.clear();
    m_requests.clear();
}

} // namespace pomarel
