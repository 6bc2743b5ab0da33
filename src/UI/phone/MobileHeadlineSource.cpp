/*
 * Folds changes in the bridge and the account into one changed() signal, and puts the headline
 * together anew on each call, with nothing cached. The settings page takes its sign-in check from
 * access() too, so both judge an account alike.
 */
#include "UI/phone/MobileHeadlineSource.h"

#include "Services/Account/AccountManager.h"
#include "Services/Phone/MobileBridge.h"

namespace pomarel {

MobileHeadlineSource::MobileHeadlineSource(MobileBridge& bridge, AccountManager& account, QObject* parent)
    : PhoneHeadlineSource(parent)
    , m_bridge(bridge)
    , m_account(account)
{
    // A listener learns only that something changed and calls headline() for the new values.
    connect(&m_bridge, &MobileBridge::stateChanged, this, &PhoneHeadlineSource::changed);
    connect(&m_bridge, &MobileBridge::phoneOnlineChanged, this, &PhoneHeadlineSource::changed);
    connect(&m_account, &AccountManager::signedInChanged, this, &PhoneHeadlineSource::changed);
    connect(&m_account, &AccountManager::hasTokenChanged, this, &PhoneHeadlineSource::changed);
}

PhoneAccess MobileHeadlineSource::access(const AccountManager& account)
{
    return account.signedIn() && account.hasToken() ? PhoneAccess::available : PhoneAccess::signInNeeded;
}

std::optional<SettingsHeadline> MobileHeadlineSource::headline() const
{
    return SettingsHeadline::phone(m_bridge.state(), access(m_account), m_bridge.phoneOnline());
}

} // namespace pomarel
