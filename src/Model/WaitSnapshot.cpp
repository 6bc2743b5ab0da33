/*
 * Derives two summaries from a wait snapshot: the day's total of waited seconds and each queued
 * agent's earliest wait start.
 */
#include "Model/WaitSnapshot.h"

namespace pomarel {

double WaitSnapshot::totalToday() const
{
    double total = 0;
    for (const WaitTotal& wait : today)
        total += wait.seconds;
    return total;
}

QHash<ProcessKey, QDateTime> WaitSnapshot::starts() const
{
    QHash<ProcessKey, QDateTime> result;
    result.reserve(queue.size());
    for (const WaitingAgent& agent : queue) {
        auto it = result.find(agent.member);
        // A repeated agent keeps its earlier start, whatever the queue's order.
        if (it == result.end())
            result.insert(agent.member, agent.since);
        else if (agent.since < *it)
            *it = agent.since;
    }
    return result;
}

} // namespace pomarel
