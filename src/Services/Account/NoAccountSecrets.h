#pragma once

#include "Services/Account/AccountSecretStore.h"

namespace pomarel {

// The account token store of inert mode: holds nothing, stores nothing.
class NoAccountSecrets final : public AccountSecretStore {
public:
    Read readToken() const override { return {}; }
    bool saveToken(const QString&) override { return false; }
    void deleteToken() override { }
};

} // namespace pomarel
