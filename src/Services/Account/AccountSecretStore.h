#pragma once

#include <QString>
#include <optional>

namespace pomarel {

// Where the signed-in account's access token is kept.
class AccountSecretStore {
public:
    virtual ~AccountSecretStore() = default;
    virtual std::optional<QString> loadToken() const = 0;
    // True when the token is stored.
    virtual bool saveToken(const QString& token) = 0;
    virtual void deleteToken() = 0;
};

} // namespace pomarel
