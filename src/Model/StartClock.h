#pragma once

#include "Model/ProcessKey.h"

#include <QJsonValue>
#include <QString>
#include <optional>
#include <QtGlobal>

namespace pomarel {

// What a run counts process start seconds on: the boot, and the boot time
// the system gave when the run read it. That boot time is the wall clock
// less the time since boot, so a wall clock set or stepped between two runs
// of one boot moves it, and every start second with it; a start second
// recorded by an earlier run is brought onto this run's count before it is
// compared with a running process.
struct StartClock {
    QString boot; // the boot's identifier; empty when not known
    quint64 bootTimeSec = 0;

    // This run's: the boot's identifier and the boot time it counts on.
    static StartClock live();

    // `key`, recorded on `recorded`, as this clock counts it: moved by the
    // difference of the two boot times within one boot, as recorded for
    // another boot or an unknown one (its process cannot be running, or
    // nothing tells).
    ProcessKey rebased(const ProcessKey& key, const StartClock& recorded) const;

    // Kept in a record beside the start seconds it counted, as an object of
    // the boot's identifier and the boot time.
    QJsonValue toJson() const;
    // Nothing for anything but such an object.
    static std::optional<StartClock> fromJson(const QJsonValue& value);

    friend bool operator==(const StartClock&, const StartClock&) = default;
};

} // namespace pomarel
