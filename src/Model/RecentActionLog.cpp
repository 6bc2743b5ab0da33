/*
 * Keeps the newest stops by prepending and cutting the tail.
 */
#include "Model/RecentActionLog.h"

namespace pomarel {

void RecentActionLog::record(RecentAction action)
{
    entries.prepend(std::move(action));
    if (entries.size() > capacity)
        entries.resize(capacity);
}

} // namespace pomarel
