#include "Services/Team/TeamSync.h"

namespace pomarel {

TeamSync::TeamSync(AppSettings& settings, UsageHistoryStore history, Account account, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_history(std::move(history))
    , m_account(std::move(account))
{ }

void TeamSync::tick(const UsageSnapshot& usage, double waitedSec, const ActivityTracker& activity, const QDateTime& now)
{
    // Uploads go to the account's teams; with none there is nothing due.
    Q_UNUSED(usage);
    Q_UNUSED(waitedSec);
    Q_UNUSED(activity);
    Q_UNUSED(now);
}

} // namespace pomarel
