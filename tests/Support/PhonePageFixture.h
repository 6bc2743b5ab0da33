#pragma once

// The Phone settings page over a real phone bridge (the loopback relay, an
// in-memory keyring item) and a real account whose token lives in memory.
// Signing in goes through the account's own device-code sign-in against a
// loopback account server.

#include "Services/Account/AccountManager.h"
#include "Support/AccountServer.h"
#include "Support/PhoneBridgeFixture.h"
#include "UI/phone/MobileSettingsPage.h"

#include <QSettings>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace pomarel::test {

class PhonePageFixture {
public:
    explicit PhonePageFixture(bool signedIn = true);
    ~PhonePageFixture();

    PhoneBridgeFixture phone;
    AccountServer server;
    std::unique_ptr<AccountManager> account;
    std::unique_ptr<MobileSettingsPage> page;

    // Builds the bridge (connected to the relay when `connect`), then the
    // page, shown.
    MobileSettingsPage& open(bool connect = false);
    // Signs the account in through the device-code sign-in; true once done.
    bool signIn();
    // Adds a row to the bridge's log of what the phone did.
    void logReply(const QString& label, const QString& text, std::optional<QString> error = std::nullopt);

private:
    QTemporaryDir m_dir;
    QSettings m_defaults;
    std::shared_ptr<std::optional<QString>> m_token;
};

} // namespace pomarel::test
