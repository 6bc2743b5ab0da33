#pragma once

#include "Model/RowFlag.h"

#include <QList>
#include <QString>

namespace pomarel {

// A short tag the Ports tab shows on a left-over row: "orphan" or "idle" with
// the reasons behind it.
struct LeftoverTag {
    bool isOrphan = false;
    QString reason;

    // "orphan" or "idle".
    QString title() const;

    // The tags for a row's flags: the orphan tag (parent exited, folder
    // deleted) first, then the idle tag; a kind without flags gives no tag.
    static QList<LeftoverTag> tags(const RowFlags& flags);

    bool operator==(const LeftoverTag&) const = default;
};

inline size_t qHash(const LeftoverTag& tag, size_t seed = 0)
{
    return qHashMulti(seed, tag.isOrphan, tag.reason);
}

} // namespace pomarel
