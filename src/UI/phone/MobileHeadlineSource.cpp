#include "UI/phone/MobileHeadlineSource.h"

#include "Services/Account/AccountManager.h"
#include "Services/Mobile/MobileBridge.h"

namespace pomarel {

MobileHeadlineSource::MobileHeadlineSource(MobileBridge& bridge, AccountManager& account, QObject* parent)
    : PhoneHeadlineSource(parent)
    , m_bridge(bridge)
    , m_account(account)
{
    connect(&m_bridge, &MobileBridge::stateChanged, this, &PhoneHeadlineSource::changed);
    connect(&m_bridge, &MobileBridge::phoneOnlineChanged, this, &PhoneHeadlineSource::changed);
    connect(&m_account, &AccountManager::signedInChanged, this, &PhoneHeadlineSource::changed);
    connect(&m_account, &AccountManager::hasTokenChanged, this, &PhoneHeadlineSource::changed);
}

std::optional<SettingsHeadline> MobileHeadlineSource::headline() const
{
    const bool signedIn = m_account.signedIn() && m_account.hasToken();
    return SettingsHeadline::phone(
        m_bridge.state(), signedIn ? PhoneAccess::available : PhoneAccess::signInNeeded, m_bridge.phoneOnline());
}

} // namespace pomarel
