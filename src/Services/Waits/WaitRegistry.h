#pragma once

#include "Model/AgentStatus.h"
#include "Model/ProcessKey.h"
#include "Services/Waits/WaitSign.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <optional>

namespace pomarel {

// Every wait of every agent for its user, each one thing: it opens at its
// first evidence, takes in the other signs of the same dialog (its hook, the
// notification hook, the session file, a screen, a restart's hand-over),
// ends at its own end evidence, and is announced once. Whatever shows a wait
// (the row, the tray, the card, notices, the phone, the day's waited time,
// the hand-over at quit) reads it from here.
//
// A sign names its wait when it carries an id (see WaitSign): a sign
// already taken belongs to its wait, open or ended, so a late copy of an
// ended wait's sign opens nothing. A sign that names no wait belongs to the
// agent's open wait. A sign that names a wait the agent's open one does not
// carry joins it when that wait has no sign of its kind yet; when it has
// another one, the sign is of a new dialog, and for the sources that show one
// dialog at a time the wait before ended there. Main thread only; no timers.
class WaitRegistry {
public:
    using Member = ProcessKey;

    struct Wait {
        quint64 serial = 0;
        Member agent;
        QList<WaitSign> evidence;
        // When the first sign of it reached this program.
        QDateTime firstEvidence;
        // When it began as its signs tell: the first sign, or the session
        // file's own moment when that is earlier.
        QDateTime began;
        std::optional<QDateTime> ended;
        // When it was announced, by this copy or (as the hand-over says) the
        // copy before.
        std::optional<QDateTime> toldAt;
        bool toldBefore = false;
        // Told before on the word of the copy before, which told the thread's
        // wait for one of these requests: another request of it is news.
        QList<WaitSign> toldAsOneOf;
        // The agent's row status at the first look after the wait opened.
        std::optional<AgentStatus> firstStatus;

        bool open() const { return !ended; }
        bool told() const { return toldAt.has_value(); }
        bool carries(const WaitSign& sign) const;
        std::optional<QDateTime> sessionWait() const;
    };

    // `sign` says that `agent` waits, at `now`. The wait it belongs to (open
    // or opened now); nothing when it names a wait that already ended.
    const Wait* see(const Member& agent, const WaitSign& sign, const QDateTime& now);
    // A wait the copy before this one announced, taken over as open and told.
    const Wait* toldBefore(const Member& agent, const WaitSign& sign, const QDateTime& now);
    // Requests of a server the copy before announced, or threads whose wait
    // it announced before their request came: the wait each opens when it
    // is seen again (a thread's, with its first request), and the wait of
    // its thread seen before any of them comes, is told already (see
    // Wait::toldAsOneOf).
    void vouch(const Member& agent, const QList<WaitSign>& requests);
    // The requests vouched for and not seen again yet.
    QList<WaitSign> vouched(const Member& agent) const;
    // The first call for an open wait records it as told and answers true.
    bool tell(quint64 serial, const QDateTime& now);

    // The agent's end evidence (its turn started, ended or went on, it
    // paused, it is gone): every open wait of it ends. `after`: the status
    // that evidence shows. Whether a wait ended.
    bool endAll(const Member& agent, const QDateTime& now, AgentStatus after);
    // The wait `sign` names ends (a server's word on one request). A
    // server's sign of a thread's waiting ends every wait of the thread:
    // it waits no more.
    bool end(const Member& agent, const WaitSign& sign, const QDateTime& now, AgentStatus after);
    // The agent's session file took a status other than a wait at
    // `statusAt`: the waits that began before it end.
    bool sessionMovedOn(const Member& agent, const QDateTime& statusAt, const QDateTime& now, AgentStatus after);
    // The waits that carry a sign of `source` end: that source no longer
    // shows a dialog.
    bool endFrom(const Member& agent, WaitSign::Source source, const QDateTime& now, AgentStatus after);
    // Ends the wait of one serial.
    bool endWait(quint64 serial, const QDateTime& now, AgentStatus after);

    // Whether the session file's wait taken at `statusAt` is over here: a
    // wait that carried it ended, or, never seen, it is older than the
    // agent's last end. The status the end showed, when so.
    std::optional<AgentStatus> sessionWaitOver(const Member& agent, const QDateTime& statusAt) const;

    bool waits(const Member& agent) const;
    // The agents that wait, each with the start of its earliest open wait.
    QHash<Member, QDateTime> waiting() const;
    QList<const Wait*> openWaits(const Member& agent) const;
    QList<const Wait*> waitsOf(const Member& agent) const;
    const Wait* find(quint64 serial) const;
    void setFirstStatus(quint64 serial, AgentStatus status);

    // The agents listed now: the waits of the others end, and they are
    // forgotten.
    void keepOnly(const QSet<Member>& live);

    // Ended waits kept per agent to know their late signs.
    static constexpr qsizetype keptEnded = 16;

private:
    struct AgentWaits {
        QList<Wait> waits;
        std::optional<QDateTime> lastEnd;
        QList<WaitSign> vouched;
        AgentStatus endedInto = AgentStatus::working;
    };
    Wait* findMutable(quint64 serial);
    Wait& open(AgentWaits& record, const Member& agent, const WaitSign& sign, const QDateTime& now);
    // `endAt`: when the end evidence says the wait was over, when that is
    // not `now`.
    void close(AgentWaits& record, Wait& wait, const QDateTime& now, AgentStatus after,
        const std::optional<QDateTime>& endAt = std::nullopt);
    static void take(Wait& wait, const WaitSign& sign);
    // Whether the copy before told the wait that `sign` joined or opened.
    static void takeVouched(AgentWaits& record, Wait& wait, const WaitSign& sign, const QDateTime& now);
    static void markToldBefore(Wait& wait, const QDateTime& now);
    static bool conflicts(const Wait& wait, const WaitSign& sign);
    void prune(AgentWaits& record);

    QHash<Member, AgentWaits> m_agents;
    quint64 m_nextSerial = 1;
};

} // namespace pomarel
