#pragma once

#include <QString>
#include <optional>

namespace pomarel {

// Where the signed-in account's access token is kept.
class AccountSecretStore {
public:
    // What a read found. `Unavailable` (the store could not be read: not
    // reachable, locked) is not "no token": the account is kept and the
    // store asked again later.
    struct Read {
        enum class State { Found, Missing, Unavailable };
        State state = State::Missing;
        QString token; // when found
        bool operator==(const Read&) const = default;
    };

    virtual ~AccountSecretStore() = default;
    virtual Read readToken() const = 0;
    // True when the token is stored. Replaces the stored token in one step:
    // a failed save keeps the earlier one.
    virtual bool saveToken(const QString& token) = 0;
    virtual void deleteToken() = 0;

    // The token when one was read; nothing otherwise.
    std::optional<QString> loadToken() const
    {
        Read read = readToken();
        if (read.state != Read::State::Found)
            return std::nullopt;
        return std::move(read.token);
    }
};

} // namespace pomarel
