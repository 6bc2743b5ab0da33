/*
 * Turns the two team statistics calls into account requests: uploadStats() and deleteStats() build
 * the path, and request() adds host, token and body, hands the result to the transport and sorts
 * the answer into success or an AccountError. The object holds nothing but the transport pointer,
 * so the transport must outlive it.
 */
#include "Services/Team/TeamAPI.h"

namespace pomarel {

void TeamAPI::request(const ServerHost& host, const QByteArray& method, const std::optional<QString>& path,
    std::optional<QByteArray> body, const QString& token, QObject* context, Done done) const
{
    AccountTransport::Request request;
    request.method = method;
    // Without a path the URL stays empty, yet the request still goes to the transport, so callers
    // hear of the failure through the same callback.
    if (path)
        request.url = host.httpUrl(*path);
    request.token = token.toUtf8();
    request.json = std::move(body);
    m_transport->send(request, context, [done = std::move(done)](const AccountTransport::Answer& answer) {
        if (!answer.delivered)
            return done(AccountError::unreachable());
        if (answer.status >= 200 && answer.status <= 299)
            return done(std::nullopt);
        AccountError error = AccountError::fromAnswer(answer.status, answer.body);
        // fromAnswer() sees status and body alone, so the server's waiting time is carried over
        // separately.
        error.retryAfterSec = answer.retryAfterSec;
        done(error);
    });
}

void TeamAPI::uploadStats(const ServerHost& host, const QString& team, const TeamStatsPayload& payload,
    const QString& token, QObject* context, Done done) const
{
    const std::optional<QString> teamSegment = ServerHost::pathSegment(team);
    const std::optional<QString> daySegment = ServerHost::pathSegment(payload.day);
    std::optional<QByteArray> body = payload.compact();
    std::optional<QString> path;
    // A record that could not be encoded also leaves the path out, so no PUT without a body
    // reaches a real address.
    if (teamSegment && daySegment && body)
        path = QStringLiteral("/v1/teams/%1/stats/%2").arg(*teamSegment, *daySegment);
    request(host, "PUT", path, std::move(body), token, context, std::move(done));
}

void TeamAPI::deleteStats(
    const ServerHost& host, const QString& team, const QString& token, QObject* context, Done done) const
{
    std::optional<QString> path;
    if (const std::optional<QString> segment = ServerHost::pathSegment(team))
        path = QStringLiteral("/v1/teams/%1/stats").arg(*segment);
    request(host, "DELETE", path, std::nullopt, token, context, std::move(done));
}

} // namespace pomarel
