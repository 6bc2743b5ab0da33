#pragma once

#include "Model/ProcessKey.h"
#include "Model/StartClock.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace pomarel {

// What one copy of Pomarel knew, as it quit, of the agents' turns under way:
// when each turn began and whether the wait it is in was already announced,
// and of the agents at rest, which of them finished no turn there. The next
// copy takes it over for the agents whose state has not moved since, so a
// restart neither tells the user of a wait a second time, nor loses how long
// a turn has run, nor calls a broken-off turn done.
struct TurnHandover {
    struct Turn {
        ProcessKey agent;
        // The turn's start event.
        std::optional<QDateTime> taskStart;
        // The start of the working stretch its session file showed.
        std::optional<QDateTime> workStart;
        // The agent waited at the handover, and was told to wait then.
        std::optional<QDateTime> announcedAt;
        // The agent rested straight from a dialog (refused, broken off, or a
        // question before any turn) since its session file's status of this
        // time: no turn finished there.
        std::optional<QDateTime> unfinishedRestSince = std::nullopt;
        // The requests of the agent's server (for Codex, "<thread>#<request
        // id>") that the waits announced were for, or, for a wait announced
        // before its request came, its stretch of waiting as the server's
        // moment names it ("<thread>@at<ms>") or else its thread: another
        // request or stretch waiting at the next copy is a new wait. Empty in records of earlier versions that
        // named none, whose announced wait is known only by its turn.
        QStringList announcedRequests = {};
        // The Codex sessions (by their top thread) whose terminal was found
        // to be this agent's, in a folder where several Codex agents run: the
        // next copy knows whose they are without looking at the screens again.
        QStringList codexSessions = {};

        friend bool operator==(const Turn&, const Turn&) = default;
    };

    QDateTime handedAt;
    QList<Turn> turns;
    // What the turns' start seconds were counted on; absent in records of
    // earlier versions, whose seconds are taken as they are.
    std::optional<StartClock> clock = std::nullopt;

    // The turns' agents as `now` counts their start seconds.
    TurnHandover rebased(const StartClock& now) const;

    friend bool operator==(const TurnHandover&, const TurnHandover&) = default;

    // The file's compact JSON; nothing when a time cannot be written.
    std::optional<QByteArray> encoded() const;
    // Nothing for anything but a well-formed record of this kind.
    static std::optional<TurnHandover> decode(const QByteArray& bytes);
};

} // namespace pomarel
