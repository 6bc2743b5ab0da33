#pragma once

#include <QString>
#include <optional>

namespace pomarel {

// Where the account's token is kept.
class AccountSecretStore {
public:
    virtual ~AccountSecretStore() = default;
    virtual std::optional<QString> loadToken() = 0;
    // Whether the token was stored.
    virtual bool saveToken(const QString& token) = 0;
    virtual void deleteToken() = 0;
};

// A token store that keeps nothing (inert mode).
class NoAccountSecrets final : public AccountSecretStore {
public:
    std::optional<QString> loadToken() override { return std::nullopt; }
    bool saveToken(const QString&) override { return false; }
    void deleteToken() override { }
};

} // namespace pomarel
