#pragma once

#include "Model/PortRow.h"

#include <QHash>
#include <QList>
#include <functional>
#include <optional>

namespace pomarel {

// Marks dev rows that look left over across refreshes: orphaned (parent
// exited, folder deleted) at once, idle after three quiet passes in a row and
// no longer idle after three busy passes in a row. Owned by the monitor.
struct RowFlagger {
    // A row's identity: a reused pid with a new start time is a new row.
    struct Key {
        qint32 pid = 0;
        std::optional<quint64> startSec;

        bool operator==(const Key&) const = default;
    };

    // Consecutive quiet passes of rows that are not idle.
    QHash<Key, int> quietStreak;
    // Consecutive busy passes of rows that are idle (a row is idle exactly
    // when it is a key here).
    QHash<Key, int> idleActiveStreak;

    // Flags killable dev rows; other rows pass unchanged. `parentPid` maps a
    // pid to its parent, `now` is seconds since 1970, `folderExists` tests a
    // working folder (by default whether anything exists at the path).
    QList<PortRow> apply(const QList<PortRow>& rows, const QHash<qint32, qint32>& parentPid, quint64 now,
        double idleHours, const std::function<bool(const QString&)>& folderExists = {});
};

size_t qHash(const RowFlagger::Key& key, size_t seed = 0);

} // namespace pomarel
