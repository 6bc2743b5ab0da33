#include "Services/SharedPlan/SharedPlanStore.h"

namespace pomarel {

SharedPlanStore::SharedPlanStore(AccountManager& account, std::function<QString()> claudeDir, QObject* parent)
    : QObject(parent)
    , m_account(account)
    , m_claudeDir(std::move(claudeDir))
{ }

void SharedPlanStore::tick(const QDateTime& now)
{
    // Nothing is fetched without a plan joined.
    Q_UNUSED(now);
}

} // namespace pomarel
