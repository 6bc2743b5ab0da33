#pragma once

#include "Services/Account/AccountSecretStore.h"
#include "Services/Settings/KeychainItem.h"

namespace pomarel {

// The account token kept as a JSON string in the keychain item
// "com.tesrok.pomarel.account" / "default".
class KeychainAccountStore final : public AccountSecretStore {
public:
    static KeychainItem defaultItem()
    {
        return {QStringLiteral("com.tesrok.pomarel.account"), QStringLiteral("default")};
    }

    explicit KeychainAccountStore(KeychainItem item = defaultItem())
        : m_item(std::move(item))
    { }

    // A stored value that is not a JSON string (damaged) reads as no token;
    // the next save replaces it.
    Read readToken() const override
    {
        KeychainRead<QString> found = m_item.read<QString>();
        switch (found.state) {
        case KeychainRead<QString>::State::Found:
            return {Read::State::Found, std::move(*found.value)};
        case KeychainRead<QString>::State::Unavailable:
            return {Read::State::Unavailable, {}};
        case KeychainRead<QString>::State::Missing:
            break;
        }
        return {};
    }
    bool saveToken(const QString& token) override { return m_item.save(token); }
    void deleteToken() override { m_item.deleteItem(); }

private:
    KeychainItem m_item;
};

} // namespace pomarel
