#include "Services/Monitor/SenderChains.h"

#include "Platform/BackgroundTask.h"

#include <QMetaObject>
#include <algorithm>

namespace pomarel {

SenderChains::SenderChains(QObject* parent)
    : QObject(parent)
    , m_mailbox(std::make_shared<Mailbox>())
{
    m_mailbox->owner = this;
}

SenderChains::~SenderChains()
{
    std::lock_guard lock(m_mailbox->lock);
    m_mailbox->owner = nullptr;
}

void SenderChains::lookUp(std::optional<qint32> pid, const QList<AgentRow>& agents, Then then)
{
    const quint64 ticket = m_nextTicket++;
    m_asked.emplace(ticket, std::move(then));
    sharedPool("monitor.senders", threads)->start([mailbox = m_mailbox, ancestry = m_ancestry, ticket, pid, agents] {
        ProcessTable::Chain chain;
        if (pid) {
            chain = ancestry->chainOf(*pid, [&agents](const ProcessKey& link) {
                return std::any_of(agents.cbegin(), agents.cend(),
                    [&link](const AgentRow& row) { return row.pid == link.pid && row.startSec == link.startSec; });
            });
        }
        // Under the lock, so that the owner cannot go while the call is
        // queued to it; a queued call dies with its receiver.
        std::lock_guard lock(mailbox->lock);
        if (SenderChains* owner = mailbox->owner) {
            QMetaObject::invokeMethod(
                owner, [owner, ticket, chain = std::move(chain)]() mutable { owner->arrived(ticket, std::move(chain)); },
                Qt::QueuedConnection);
        }
    });
}

void SenderChains::arrived(quint64 ticket, ProcessTable::Chain chain)
{
    m_arrived.emplace(ticket, std::move(chain));
    while (!m_arrived.empty() && m_arrived.begin()->first == m_nextDelivery) {
        auto node = m_arrived.extract(m_arrived.begin());
        auto asked = m_asked.extract(m_nextDelivery);
        ++m_nextDelivery;
        // The handler may ask for more lookups; nothing above is held across it.
        if (!asked.empty() && asked.mapped())
            asked.mapped()(node.mapped());
    }
}

} // namespace pomarel
