/*
 * Places the history folder directly under the path from XdgPaths::appSupport().
 */
#include "Services/UsageHistoryStore.h"

#include "Platform/XdgPaths.h"

namespace pomarel {

UsageHistoryStore UsageHistoryStore::standard()
{
    return UsageHistoryStore(XdgPaths::appSupport() + QStringLiteral("/history"));
}

} // namespace pomarel
