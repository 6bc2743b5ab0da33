#include "Services/Account/AccountManager.h"

namespace pomarel {

AccountManager::AccountManager(std::unique_ptr<AccountSecretStore> secrets, QObject* parent)
    : QObject(parent)
    , m_secrets(std::move(secrets))
{
    m_hasToken = m_secrets->loadToken().has_value();
}

void AccountManager::setHasToken(bool hasToken)
{
    if (m_hasToken == hasToken)
        return;
    m_hasToken = hasToken;
    Q_EMIT hasTokenChanged(hasToken);
}

std::optional<QString> AccountManager::token()
{
    if (!m_signedIn || !m_hasToken)
        return std::nullopt;
    std::optional<QString> token = m_secrets->loadToken();
    setHasToken(token.has_value());
    return token;
}

void AccountManager::forgetToken()
{
    m_secrets->deleteToken();
    setHasToken(false);
    if (m_signedIn) {
        m_signedIn = false;
        Q_EMIT signedInChanged(false);
    }
    if (!m_teams.isEmpty()) {
        m_teams.clear();
        Q_EMIT teamsChanged(m_teams);
    }
}

} // namespace pomarel
