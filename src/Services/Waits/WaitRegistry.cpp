#include "Services/Waits/WaitRegistry.h"

#include <algorithm>
#include <utility>

namespace pomarel {

bool WaitRegistry::Wait::carries(const WaitSign& sign) const
{
    return std::any_of(
        evidence.cbegin(), evidence.cend(), [&sign](const WaitSign& each) { return each.sameAs(sign); });
}

std::optional<QDateTime> WaitRegistry::Wait::sessionWait() const
{
    for (const WaitSign& each : evidence) {
        if (each.source == WaitSign::Source::sessionFile && each.sessionStatusAt)
            return each.sessionStatusAt;
    }
    return std::nullopt;
}

bool WaitRegistry::conflicts(const Wait& wait, const WaitSign& sign)
{
    for (const WaitSign& each : wait.evidence) {
        // Another request, dialog or file wait of the same kind. (A thread's
        // waiting and a request of that thread are one wait.)
        if (sign.named() && each.named() && each.source == sign.source && each.id != sign.id
            && !(each.thread() == sign.thread() && each.request() != sign.request()))
            return true;
    }
    const std::optional<QDateTime> own = wait.sessionWait();
    if (!own || sign.source == WaitSign::Source::sessionFile)
        return false;
    // The session file, read with the sign, moved on since the wait's own
    // moment: the dialog the sign tells of is another one. (An older moment
    // is a read from before the wait's.)
    if (sign.sessionStatusAt)
        return *sign.sessionStatusAt > *own;
    // A wait the copy before announced is known by its session file's
    // moment only: a sign without one is of a dialog of its own.
    return wait.toldBefore;
}

void WaitRegistry::take(Wait& wait, const WaitSign& sign)
{
    if (!wait.carries(sign))
        wait.evidence.append(sign);
    if (!sign.stretchId.isEmpty()) {
        const WaitSign stretch {sign.source, sign.stretchId};
        if (!wait.carries(stretch))
            wait.evidence.append(stretch);
    }
    // The file's own wait, read with this sign, is one more name of it.
    if (sign.source != WaitSign::Source::sessionFile && sign.sessionWaits && sign.sessionStatusAt) {
        const WaitSign file = WaitSign::sessionWait(*sign.sessionStatusAt);
        if (!wait.carries(file))
            wait.evidence.append(file);
    }
    if (const std::optional<QDateTime> file = wait.sessionWait(); file && *file < wait.began)
        wait.began = *file;
}

const WaitRegistry::Wait* WaitRegistry::see(const Member& agent, const WaitSign& sign, const QDateTime& now)
{
    AgentWaits& record = m_agents[agent];
    if (sign.named()) {
        // Of an open wait, or of one that ended: a late copy.
        bool ended = false;
        for (Wait& wait : record.waits) {
            if (wait.carries(sign) && wait.open())
                return &wait;
            ended = ended || wait.carries(sign);
        }
        if (ended)
            return nullptr;
    }
    // A read of the session file from before the moment of the wait open
    // now, or showing a wait that began before the agent's last wait ended:
    // a late read of a wait that is over.
    if (sign.source == WaitSign::Source::sessionFile && sign.sessionStatusAt
        && std::any_of(record.waits.cbegin(), record.waits.cend(), [&](const Wait& wait) {
               const std::optional<QDateTime> own = wait.sessionWait();
               return wait.open() && own && *own > *sign.sessionStatusAt;
           }))
        return nullptr;
    // A sign whose session file, read with it, took its status before the
    // agent's last wait ended: a late copy of what that wait showed. (A
    // request of its own, such as a permission request, is a new dialog
    // whatever the file said: the file follows the dialog.)
    const bool dated = sign.source == WaitSign::Source::sessionFile || (!sign.named() && sign.sessionReadNow);
    if (dated && sign.sessionStatusAt && record.lastEnd && *sign.sessionStatusAt <= *record.lastEnd
        && !std::any_of(record.waits.cbegin(), record.waits.cend(),
            [&](const Wait& wait) { return wait.open() && wait.sessionWait() == sign.sessionStatusAt; }))
        return nullptr;

    for (Wait& wait : record.waits) {
        if (!wait.open() || conflicts(wait, sign))
            continue;
        take(wait, sign);
        takeVouched(record, wait, sign, now);
        return &wait;
    }
    // A sign that names no wait, read with a session file that shows none:
    // the file is written as a dialog shows, so the dialog this sign tells
    // of is gone already.
    if (!sign.named() && sign.sessionReadNow && sign.sessionStatusAt && !sign.sessionWaits)
        return nullptr;
    // A new dialog: where the agent shows one at a time, the one before is gone.
    if (!sign.concurrent()) {
        for (Wait& wait : record.waits) {
            if (wait.open() && conflicts(wait, sign)
                && std::none_of(wait.evidence.cbegin(), wait.evidence.cend(),
                    [](const WaitSign& each) { return each.concurrent() && each.named(); }))
                wait.ended = now; // the agent waits on, at the new dialog
        }
    }
    Wait& opened = open(record, agent, sign, now);
    takeVouched(record, opened, sign, now);
    prune(record);
    return findMutable(opened.serial);
}

WaitRegistry::Wait& WaitRegistry::open(
    AgentWaits& record, const Member& agent, const WaitSign& sign, const QDateTime& now)
{
    Wait wait;
    wait.serial = m_nextSerial++;
    wait.agent = agent;
    wait.firstEvidence = now;
    wait.began = now;
    take(wait, sign);
    record.waits.append(wait);
    return record.waits.last();
}

void WaitRegistry::takeVouched(AgentWaits& record, Wait& wait, const WaitSign& sign, const QDateTime& now)
{
    if (sign.source != WaitSign::Source::server || !sign.named())
        return;
    const auto same = [&sign](const WaitSign& each) { return each.sameAs(sign); };
    if (sign.request()) {
        const auto among = [&wait](const auto& test) {
            return std::any_of(wait.toldAsOneOf.cbegin(), wait.toldAsOneOf.cend(), test);
        };
        const bool named = record.vouched.removeIf(same) > 0 || among(same);
        // A wait told before its request came vouches for the first request
        // of its thread.
        const auto threadOnly = [&sign](const WaitSign& each) {
            return !each.request() && each.thread() == sign.thread() && (!each.lasting() || each.id == sign.stretchId);
        };
        const bool vouched = named || record.vouched.removeIf(threadOnly) > 0 || among(threadOnly);
        const bool provisional = !std::exchange(wait.toldAsOneOf, {}).isEmpty();
        if (vouched) {
            markToldBefore(wait, now);
        } else if (provisional) {
            // The thread waits for a request the copy before never told.
            wait.toldAt.reset();
            wait.toldBefore = false;
        }
        return;
    }
    // The thread waits before its request comes again: for one the copy
    // before told, unless the request says otherwise.
    if (wait.told() || std::any_of(wait.evidence.cbegin(), wait.evidence.cend(),
                           [](const WaitSign& each) { return each.request(); }))
        return;
    // A stretch named as it lasts is the one the copy before told, or news.
    if (sign.lasting() && record.vouched.removeIf(same) > 0) {
        markToldBefore(wait, now);
        return;
    }
    for (const WaitSign& each : std::as_const(record.vouched)) {
        if (each.thread() == sign.thread() && !each.lasting())
            wait.toldAsOneOf.append(each);
    }
    if (!wait.toldAsOneOf.isEmpty())
        markToldBefore(wait, now);
}

void WaitRegistry::markToldBefore(Wait& wait, const QDateTime& now)
{
    if (!wait.told()) {
        wait.toldAt = now;
        wait.toldBefore = true;
    }
}

void WaitRegistry::vouch(const Member& agent, const QList<WaitSign>& requests)
{
    AgentWaits& record = m_agents[agent];
    for (const WaitSign& request : requests) {
        if (std::none_of(record.vouched.cbegin(), record.vouched.cend(),
                [&request](const WaitSign& each) { return each.sameAs(request); }))
            record.vouched.append(request);
    }
}

QList<WaitSign> WaitRegistry::vouched(const Member& agent) const
{
    const auto found = m_agents.constFind(agent);
    return found == m_agents.cend() ? QList<WaitSign>() : found->vouched;
}

const WaitRegistry::Wait* WaitRegistry::toldBefore(const Member& agent, const WaitSign& sign, const QDateTime& now)
{
    const Wait* wait = see(agent, sign, now);
    if (!wait)
        return nullptr;
    Wait* mutableWait = findMutable(wait->serial);
    markToldBefore(*mutableWait, now);
    return mutableWait;
}

bool WaitRegistry::tell(quint64 serial, const QDateTime& now)
{
    Wait* wait = findMutable(serial);
    if (!wait || !wait->open() || wait->told())
        return false;
    wait->toldAt = now;
    return true;
}

void WaitRegistry::close(
    AgentWaits& record, Wait& wait, const QDateTime& now, AgentStatus after, const std::optional<QDateTime>& endAt)
{
    wait.ended = now;
    const QDateTime at = endAt.value_or(now);
    if (!record.lastEnd || *record.lastEnd < at)
        record.lastEnd = at;
    record.endedInto = after;
}

bool WaitRegistry::endAll(const Member& agent, const QDateTime& now, AgentStatus after)
{
    const auto found = m_agents.find(agent);
    if (found == m_agents.end())
        return false;
    bool ended = false;
    for (Wait& wait : found->waits) {
        if (wait.open()) {
            close(*found, wait, now, after);
            ended = true;
        }
    }
    prune(*found);
    return ended;
}

bool WaitRegistry::end(const Member& agent, const WaitSign& sign, const QDateTime& now, AgentStatus after)
{
    const auto found = m_agents.find(agent);
    if (found == m_agents.end())
        return false;
    // A thread that waits no more: every wait of it, and what the copy
    // before told of it.
    const bool thread = sign.source == WaitSign::Source::server && sign.named() && !sign.request();
    if (thread)
        found->vouched.removeIf([&sign](const WaitSign& each) { return each.thread() == sign.thread(); });
    bool ended = false;
    for (Wait& wait : found->waits) {
        if (!wait.open())
            continue;
        const bool ends = thread
            ? std::any_of(wait.evidence.cbegin(), wait.evidence.cend(),
                  [&sign](const WaitSign& each) { return each.thread() == sign.thread(); })
            : wait.carries(sign);
        if (ends) {
            close(*found, wait, now, after);
            ended = true;
        }
    }
    return ended;
}

bool WaitRegistry::endFrom(const Member& agent, WaitSign::Source source, const QDateTime& now, AgentStatus after)
{
    const auto found = m_agents.find(agent);
    if (found == m_agents.end())
        return false;
    bool ended = false;
    for (Wait& wait : found->waits) {
        if (wait.open()
            && std::any_of(wait.evidence.cbegin(), wait.evidence.cend(),
                [source](const WaitSign& each) { return each.source == source; })) {
            close(*found, wait, now, after);
            ended = true;
        }
    }
    return ended;
}

bool WaitRegistry::endWait(quint64 serial, const QDateTime& now, AgentStatus after)
{
    Wait* wait = findMutable(serial);
    if (!wait || !wait->open())
        return false;
    close(m_agents[wait->agent], *wait, now, after);
    return true;
}

bool WaitRegistry::sessionMovedOn(const Member& agent, const QDateTime& statusAt, const QDateTime& now, AgentStatus after)
{
    AgentWaits& record = m_agents[agent];
    bool ended = false;
    for (Wait& wait : record.waits) {
        if (wait.open() && wait.began < statusAt) {
            // Over when the file moved on, however late this read of it: a
            // wait the file took since is another one.
            close(record, wait, now, after, statusAt);
            ended = true;
        }
    }
    // A wait of the file from before this status is over, read when it may.
    if (!record.lastEnd || *record.lastEnd < statusAt) {
        record.lastEnd = statusAt;
        record.endedInto = after;
    }
    return ended;
}

std::optional<AgentStatus> WaitRegistry::sessionWaitOver(const Member& agent, const QDateTime& statusAt) const
{
    const auto found = m_agents.constFind(agent);
    if (found == m_agents.cend())
        return std::nullopt;
    for (const Wait& wait : found->waits) {
        if (wait.sessionWait() == statusAt)
            return wait.open() ? std::nullopt : std::optional(found->endedInto);
    }
    if (found->lastEnd && statusAt < *found->lastEnd)
        return found->endedInto;
    return std::nullopt;
}

bool WaitRegistry::waits(const Member& agent) const
{
    const auto found = m_agents.constFind(agent);
    return found != m_agents.cend()
        && std::any_of(found->waits.cbegin(), found->waits.cend(), [](const Wait& wait) { return wait.open(); });
}

QHash<WaitRegistry::Member, QDateTime> WaitRegistry::waiting() const
{
    QHash<Member, QDateTime> waiting;
    for (auto it = m_agents.cbegin(); it != m_agents.cend(); ++it) {
        for (const Wait& wait : it->waits) {
            if (!wait.open())
                continue;
            const auto known = waiting.find(it.key());
            if (known == waiting.end())
                waiting.insert(it.key(), wait.began);
            else if (wait.began < *known)
                *known = wait.began;
        }
    }
    return waiting;
}

QList<const WaitRegistry::Wait*> WaitRegistry::openWaits(const Member& agent) const
{
    QList<const Wait*> open;
    for (const Wait* wait : waitsOf(agent)) {
        if (wait->open())
            open.append(wait);
    }
    return open;
}

QList<const WaitRegistry::Wait*> WaitRegistry::waitsOf(const Member& agent) const
{
    QList<const Wait*> all;
    const auto found = m_agents.constFind(agent);
    if (found == m_agents.cend())
        return all;
    for (const Wait& wait : found->waits)
        all.append(&wait);
    return all;
}

const WaitRegistry::Wait* WaitRegistry::find(quint64 serial) const
{
    return const_cast<WaitRegistry*>(this)->findMutable(serial);
}

WaitRegistry::Wait* WaitRegistry::findMutable(quint64 serial)
{
    for (AgentWaits& record : m_agents) {
        for (Wait& wait : record.waits) {
            if (wait.serial == serial)
                return &wait;
        }
    }
    return nullptr;
}

void WaitRegistry::setFirstStatus(quint64 serial, AgentStatus status)
{
    if (Wait* wait = findMutable(serial); wait && !wait->firstStatus)
        wait->firstStatus = status;
}

void WaitRegistry::keepOnly(const QSet<Member>& live)
{
    m_agents.removeIf([&live](const auto& entry) { return !live.contains(entry.key()); });
}

void WaitRegistry::prune(AgentWaits& record)
{
    qsizetype ended = std::count_if(
        record.waits.cbegin(), record.waits.cend(), [](const Wait& wait) { return !wait.open(); });
    for (auto it = record.waits.begin(); ended > keptEnded && it != record.waits.end();) {
        if (it->open()) {
            ++it;
            continue;
        }
        it = record.waits.erase(it);
        --ended;
    }
}

} // namespace pomarel
