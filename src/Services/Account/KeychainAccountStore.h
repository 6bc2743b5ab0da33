#pragma once

#include "Services/Account/AccountSecretStore.h"
#include "Services/KeychainItem.h"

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

    std::optional<QString> loadToken() const override { return m_item.load<QString>(); }
    bool saveToken(const QString& token) override { return m_item.save(token); }
    void deleteToken() override { m_item.deleteItem(); }

private:
    KeychainItem m_item;
};

} // namespace pomarel
