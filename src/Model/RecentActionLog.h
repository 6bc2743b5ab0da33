#pragma once

#include "Model/RecentAction.h"

#include <QList>

namespace pomarel {

// The stops of this run, newest first, at most `capacity` of them. Kept in
// memory only.
struct RecentActionLog {
    static constexpr qsizetype capacity = 20;

    QList<RecentAction> entries;

    // Puts `action` first; the oldest entries beyond the capacity are dropped.
    void record(RecentAction action);

    bool operator==(const RecentActionLog&) const = default;
};

} // namespace pomarel
