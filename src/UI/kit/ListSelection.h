#pragma once

#include <QList>
#include <optional>

namespace pomarel::ListSelection {

// The id a keyboard step selects in `ids` from `current`: the id `offset`
// places away, held within the list (no wrapping). With no current id, or
// one no longer in the list, a negative offset selects the last id and any
// other offset the first. Nothing for an empty list.
template <typename Id> std::optional<Id> move(const QList<Id>& ids, const std::optional<Id>& current, int offset)
{
    if (ids.isEmpty())
        return std::nullopt;
    const qsizetype index = current ? ids.indexOf(*current) : -1;
    if (index < 0)
        return offset < 0 ? ids.last() : ids.first();
    const qsizetype target = std::clamp<qsizetype>(index + offset, 0, ids.size() - 1);
    return ids.at(target);
}

} // namespace pomarel::ListSelection
