#pragma once

#include "Model/QuotaOverview.h"
#include "Services/Account/AccountError.h"
#include "Services/Account/AccountTransport.h"
#include "Shared/ServerHost.h"

#include <QString>
#include <functional>
#include <optional>
#include <variant>

namespace pomarel {

// The server's quota API on the plan owner's behalf: read the weekly window
// with every person's estimate, add a person (the answer carries their
// reporter token) and revoke one. One request per call, no retries; every
// figure is the server's. Keeps nothing.
class QuotaClient {
public:
    template <typename T> using Outcome = std::variant<T, AccountError>;

    struct CreatedPerson {
        QString id;
        QString name;
        QString token; // the person's reporter token; only ever in this answer
        bool operator==(const CreatedPerson&) const = default;
    };

    explicit QuotaClient(AccountTransport& transport)
        : m_transport(&transport)
    { }

    // Each runs `done` once on the main thread, unless `context` goes first.
    // No server: Unreachable without sending.
    void overview(const std::optional<ServerHost>& host, const QString& token, QObject* context,
        std::function<void(Outcome<QuotaOverview>)> done) const;
    void createPerson(const std::optional<ServerHost>& host, const QString& token, const QString& name, bool isSelf,
        QObject* context, std::function<void(Outcome<CreatedPerson>)> done) const;
    // An id that is not all hexadecimal digits is refused (404 "not_found")
    // without sending; `purge` also deletes what the person reported.
    void revokePerson(const std::optional<ServerHost>& host, const QString& token, const QString& id, bool purge,
        QObject* context, std::function<void(std::optional<AccountError>)> done) const;

    // The answers' bodies; nothing when a required member is missing, null or
    // of the wrong type. Dates are milliseconds since 1970 (UTC).
    static std::optional<QuotaOverview> decodeOverview(const QByteArray& body);
    static std::optional<CreatedPerson> decodeCreatedPerson(const QByteArray& body);

    static bool isPersonId(const QString& id);

private:
    void send(const std::optional<ServerHost>& host, const QByteArray& method, const QString& path,
        const QString& query, const QString& token, std::optional<QByteArray> json, QObject* context,
        std::function<void(const AccountTransport::Answer&)> done) const;

    AccountTransport* m_transport;
};

} // namespace pomarel
