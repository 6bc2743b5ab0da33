#pragma once

#include "UI/settings/PhoneHeadlineSource.h"

namespace pomarel {

class AccountManager;
class MobileBridge;

// The phone link's headline for the settings rail, from the phone bridge and
// the account: it changes with the bridge's state, the phone going on- or
// offline and signing in or out.
class MobileHeadlineSource : public PhoneHeadlineSource {
    Q_OBJECT
public:
    MobileHeadlineSource(MobileBridge& bridge, AccountManager& account, QObject* parent = nullptr);
    std::optional<SettingsHeadline> headline() const override;
    // Pairing needs an account that is signed in and holds its token.
    static PhoneAccess access(const AccountManager& account);

private:
    MobileBridge& m_bridge;
    AccountManager& m_account;
};

} // namespace pomarel
