#pragma once

#include "Services/Account/AccountError.h"
#include "Services/Account/AccountTransport.h"
#include "Services/Team/TeamStatsPayload.h"
#include "Shared/ServerHost.h"

#include <functional>
#include <optional>

namespace pomarel {

// The team statistics calls: upload one day's record, delete everything this
// account shared with a team. A 401 comes back as Unauthorized, any other
// answer outside 200-299 below 500 as Refused (with "Retry-After" when the
// server gave one), no answer or a 5xx as Unreachable.
class TeamAPI {
public:
    using Done = std::function<void(std::optional<AccountError>)>;

    explicit TeamAPI(AccountTransport& transport)
        : m_transport(&transport)
    { }

    // PUT /v1/teams/<team>/stats/<day>. A record with a figure that is not
    // finite, and a team id or day that cannot be one path segment, fail
    // Unreachable without sending.
    void uploadStats(const ServerHost& host, const QString& team, const TeamStatsPayload& payload,
        const QString& token, QObject* context, Done done) const;
    // DELETE /v1/teams/<team>/stats.
    void deleteStats(const ServerHost& host, const QString& team, const QString& token, QObject* context,
        Done done) const;

private:
    void request(const ServerHost& host, const QByteArray& method, const std::optional<QString>& path,
        std::optional<QByteArray> body, const QString& token, QObject* context, Done done) const;

    AccountTransport* m_transport;
};

} // namespace pomarel
