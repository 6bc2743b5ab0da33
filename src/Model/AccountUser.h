#pragma once

#include "Shared/JSONValue.h"

#include <QString>
#include <optional>

namespace pomarel {

// The signed-in user as the server names them.
struct AccountUser {
    QString id;
    QString email;
    QString name;

    bool operator==(const AccountUser&) const = default;

    // All three members are required texts.
    static std::optional<AccountUser> fromJson(const JSONValue& json)
    {
        std::optional<QString> id = json.stringMember(u"id");
        std::optional<QString> email = json.stringMember(u"email");
        std::optional<QString> name = json.stringMember(u"name");
        if (!id || !email || !name)
            return std::nullopt;
        return AccountUser {std::move(*id), std::move(*email), std::move(*name)};
    }
};

} // namespace pomarel
