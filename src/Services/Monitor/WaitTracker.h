#pragma once

#include "Model/WaitSnapshot.h"
#include "Platform/Calendar.h"
#include "Services/Processes/AgentController.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <optional>

namespace pomarel {

// Measures how long each agent waited for the user during the current
// calendar day. Fed once per agent update with the agents waiting at that
// moment; keeps no earlier days and stores nothing itself (the day's waits
// it is given back at start come from the day's history record).
class WaitTracker {
public:
    // One agent that waits now; `since` is when its wait began, when known.
    struct Waiting {
        AgentController::Member member;
        QString label;
        std::optional<QDateTime> since;
    };

    // Rolls over to `now`'s day in `calendar` (either direction empties the
    // finished waits; waits in progress carry over keeping their start),
    // closes the waits of agents no longer listed at `now`, opens or extends
    // the listed ones (a start only ever moves earlier) and returns the queue,
    // longest wait first, with today's totals. A listed start later than the
    // previous update is a new wait: the one open until then ended meanwhile,
    // so it is closed (counted up to the new start) and the new one opens with
    // its own start. Time before the day's start and negative spans (a clock
    // set back) count nothing.
    WaitSnapshot update(const QList<Waiting>& waiting, const QDateTime& now, const Calendar& calendar);

    // A wait recorded before the program started again, with the agent's
    // process when the record names it.
    struct Carried {
        WaitTotal total;
        std::optional<AgentController::Member> agent = std::nullopt;
    };

    // Waits finished earlier on `now`'s day (recorded before the program
    // started again): counted in today's totals under their agent's own key,
    // so an agent still running adds on to its one entry, or, for a record
    // that names no agent, under their labels with a key no process has
    // (pid 0). They were counted up to `countedUntil` (when they were
    // recorded): a wait still open then, which this tracker sees with its
    // earlier start, counts only its time after that, never twice. Ignored
    // when the tracker already follows another day.
    void carryOver(const QList<Carried>& earlier, const QDateTime& countedUntil, const QDateTime& now,
        const Calendar& calendar);

    const QHash<AgentController::Member, WaitTotal>& closedToday() const { return m_closedToday; }
    const std::optional<QDateTime>& day() const { return m_day; }

private:
    // A wait in progress: the latest label and the earliest known start, and
    // the updates that last listed it and that opened it, which tell the
    // waits of agents no longer listed and those open before an update.
    struct OpenWait {
        QString label;
        QDateTime since;
        quint64 listedAt = 0;
        quint64 openedAt = 0;
    };
    QHash<AgentController::Member, OpenWait> m_open;
    quint64 m_updates = 0;
    QHash<AgentController::Member, WaitTotal> m_closedToday;
    std::optional<QDateTime> m_day;
    std::optional<QDateTime> m_lastUpdate;
    // Waits carried over were counted up to here.
    std::optional<QDateTime> m_carriedUntil;
};

} // namespace pomarel
