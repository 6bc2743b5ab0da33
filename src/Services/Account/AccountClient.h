#pragma once

#include "Model/AccountUser.h"
#include "Model/Team.h"
#include "Services/Account/AccountError.h"
#include "Services/Account/AccountTransport.h"
#include "Shared/ServerHost.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

namespace pomarel {

// The account server's API: device-code sign-in (RFC 8628 with JSON bodies),
// the signed-in user and their teams, and sign-out. One request per call, no
// retries; the answer arrives on the main thread. Keeps nothing.
class AccountClient {
public:
    template <typename T> using Outcome = std::variant<T, AccountError>;

    // The answer to a device-code request; every member is required.
    struct DeviceCode {
        QString deviceCode;
        QString userCode;
        QString verificationUri;
        QString verificationUriComplete;
        qint64 interval = 0;
        qint64 expiresIn = 0;
        bool operator==(const DeviceCode&) const = default;
    };

    // One poll for the token.
    struct Poll {
        enum class Kind { Token, Pending, SlowDown, Expired, Denied };
        Kind kind = Kind::Pending;
        QString accessToken; // for Token
        bool operator==(const Poll&) const = default;
    };

    struct Me {
        AccountUser user;
        QList<Team> teams;
        bool operator==(const Me&) const = default;
    };

    // Sent as "client_id" in both device requests.
    static constexpr char clientID[] = "pomarel-mac";

    explicit AccountClient(AccountTransport& transport)
        : m_transport(&transport)
    { }

    // Each takes the server (nothing: no server, the call fails Unreachable
    // without sending) and runs `done` once, unless `context` goes first.
    void requestDeviceCode(const std::optional<ServerHost>& host, QObject* context,
        std::function<void(Outcome<DeviceCode>)> done) const;
    void pollDeviceToken(const std::optional<ServerHost>& host, const QString& deviceCode, QObject* context,
        std::function<void(Outcome<Poll>)> done) const;
    void me(const std::optional<ServerHost>& host, const QString& token, QObject* context,
        std::function<void(Outcome<Me>)> done) const;
    // Any answer counts as done; only no answer at all is an error.
    void signOut(const std::optional<ServerHost>& host, const QString& token, QObject* context,
        std::function<void(std::optional<AccountError>)> done) const;

    // The records as the answers' bodies hold them; nothing when a member is
    // missing or of the wrong type.
    static std::optional<DeviceCode> decodeDeviceCode(const QByteArray& body);
    static std::optional<Me> decodeMe(const QByteArray& body);
    // What a poll's answer means.
    static Outcome<Poll> readPoll(const AccountTransport::Answer& answer);

private:
    void send(const std::optional<ServerHost>& host, const QByteArray& method, const QString& path,
        const std::optional<QString>& token, std::optional<QByteArray> json, QObject* context,
        std::function<void(const AccountTransport::Answer&)> done) const;

    AccountTransport* m_transport;
};

} // namespace pomarel
