#pragma once

#include "Services/Account/AccountSecretStore.h"

#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>

namespace pomarel {

// The signed-in account. Lives on the main thread.
class AccountManager : public QObject {
    Q_OBJECT

public:
    explicit AccountManager(std::unique_ptr<AccountSecretStore> secrets, QObject* parent = nullptr);

    bool signedIn() const { return m_signedIn; }
    bool hasToken() const { return m_hasToken; }
    void setHasToken(bool hasToken);
    // The ids of the teams the account belongs to.
    QStringList teams() const { return m_teams; }
    AccountSecretStore& secrets() { return *m_secrets; }

    // The account's token when signed in with one; reads the secret store
    // only then, and records whether a token was found.
    std::optional<QString> token();

    // Deletes the stored token and signs out locally.
    void forgetToken();

    // Starts the regular check of the account; no account server is known
    // yet, so nothing is checked.
    void start() { m_started = true; }
    bool isStarted() const { return m_started; }
    // Checks the account again now (after the computer woke).
    void refreshAccount() { }

Q_SIGNALS:
    void signedInChanged(bool signedIn);
    void hasTokenChanged(bool hasToken);
    void teamsChanged(const QStringList& teams);

private:
    std::unique_ptr<AccountSecretStore> m_secrets;
    bool m_signedIn = false;
    bool m_hasToken = false;
    QStringList m_teams;
    bool m_started = false;
};

} // namespace pomarel
