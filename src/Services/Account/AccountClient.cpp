#include "Services/Account/AccountClient.h"

#include "Shared/JSONValue.h"

namespace pomarel {

namespace {

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

QByteArray compact(const JSONValue& value)
{
    return value.encoded().value_or(QByteArray());
}

} // namespace

void AccountClient::send(const std::optional<ServerHost>& host, const QByteArray& method, const QString& path,
    const std::optional<QString>& token, std::optional<QByteArray> json, QObject* context,
    std::function<void(const AccountTransport::Answer&)> done) const
{
    AccountTransport::Request request;
    request.method = method;
    if (host)
        request.url = host->httpUrl(path);
    if (token)
        request.token = token->toUtf8();
    request.json = std::move(json);
    m_transport->send(request, context, std::move(done));
}

std::optional<AccountClient::DeviceCode> AccountClient::decodeDeviceCode(const QByteArray& body)
{
    const std::optional<JSONValue> json = JSONValue::parse(body);
    if (!json)
        return std::nullopt;
    DeviceCode code;
    const struct {
        const char16_t* key;
        QString* field;
    } texts[] = {
        {u"device_code", &code.deviceCode},
        {u"user_code", &code.userCode},
        {u"verification_uri", &code.verificationUri},
        {u"verification_uri_complete", &code.verificationUriComplete},
    };
    for (const auto& text : texts) {
        std::optional<QString> value = json->stringMember(text.key);
        if (!value)
            return std::nullopt;
        *text.field = std::move(*value);
    }
    const struct {
        const char16_t* key;
        qint64* field;
    } numbers[] = {{u"interval", &code.interval}, {u"expires_in", &code.expiresIn}};
    for (const auto& number : numbers) {
        const std::optional<JSONValue> value = (*json)[number.key];
        if (!value || !value->intValue())
            return std::nullopt;
        *number.field = *value->intValue();
    }
    return code;
}

std::optional<AccountClient::Me> AccountClient::decodeMe(const QByteArray& body)
{
    const std::optional<JSONValue> json = JSONValue::parse(body);
    if (!json)
        return std::nullopt;
    const std::optional<JSONValue> user = (*json)[u"user"];
    const std::optional<JSONValue> teams = (*json)[u"teams"];
    if (!user || !teams)
        return std::nullopt;
    std::optional<AccountUser> decodedUser = AccountUser::fromJson(*user);
    std::optional<QList<Team>> decodedTeams = Team::listFromJson(*teams);
    if (!decodedUser || !decodedTeams)
        return std::nullopt;
    return Me {std::move(*decodedUser), std::move(*decodedTeams)};
}

AccountClient::Outcome<AccountClient::Poll> AccountClient::readPoll(const AccountTransport::Answer& answer)
{
    if (!answer.delivered)
        return AccountError::unreachable();
    if (isSuccess(answer.status)) {
        const std::optional<JSONValue> json = JSONValue::parse(answer.body);
        std::optional<QString> token = json ? json->stringMember(u"access_token") : std::nullopt;
        if (!token)
            return AccountError::unreachable();
        return Poll {Poll::Kind::Token, std::move(*token)};
    }
    const std::optional<QString> code = AccountError::errorCode(answer.body);
    if (code == u"authorization_pending")
        return Poll {Poll::Kind::Pending, {}};
    if (code == u"slow_down")
        return Poll {Poll::Kind::SlowDown, {}};
    if (code == u"expired_token")
        return Poll {Poll::Kind::Expired, {}};
    if (code == u"access_denied")
        return Poll {Poll::Kind::Denied, {}};
    return AccountError::fromAnswer(answer.status, answer.body);
}

void AccountClient::requestDeviceCode(
    const std::optional<ServerHost>& host, QObject* context, std::function<void(Outcome<DeviceCode>)> done) const
{
    const JSONValue body = JSONValue::Object {{QStringLiteral("client_id"), clientID}};
    send(host, "POST", QStringLiteral("/v1/auth/device/code"), {}, compact(body), context,
        [done = std::move(done)](const AccountTransport::Answer& answer) {
            if (!answer.delivered)
                return done(AccountError::unreachable());
            if (!isSuccess(answer.status))
                return done(AccountError::fromAnswer(answer.status, answer.body));
            std::optional<DeviceCode> code = decodeDeviceCode(answer.body);
            if (!code)
                return done(AccountError::unreachable());
            done(std::move(*code));
        });
}

void AccountClient::pollDeviceToken(const std::optional<ServerHost>& host, const QString& deviceCode,
    QObject* context, std::function<void(Outcome<Poll>)> done) const
{
    const JSONValue body = JSONValue::Object {
        {QStringLiteral("grant_type"), "urn:ietf:params:oauth:grant-type:device_code"},
        {QStringLiteral("device_code"), deviceCode},
        {QStringLiteral("client_id"), clientID},
    };
    send(host, "POST", QStringLiteral("/v1/auth/device/token"), {}, compact(body), context,
        [done = std::move(done)](const AccountTransport::Answer& answer) { done(readPoll(answer)); });
}

void AccountClient::me(const std::optional<ServerHost>& host, const QString& token, QObject* context,
    std::function<void(Outcome<Me>)> done) const
{
    send(host, "GET", QStringLiteral("/v1/me"), token, std::nullopt, context,
        [done = std::move(done)](const AccountTransport::Answer& answer) {
            if (!answer.delivered)
                return done(AccountError::unreachable());
            if (!isSuccess(answer.status))
                return done(AccountError::fromAnswer(answer.status, answer.body));
            std::optional<Me> me = decodeMe(answer.body);
            if (!me)
                return done(AccountError::unreachable());
            done(std::move(*me));
        });
}

void AccountClient::signOut(const std::optional<ServerHost>& host, const QString& token, QObject* context,
    std::function<void(std::optional<AccountError>)> done) const
{
    send(host, "POST", QStringLiteral("/v1/auth/sign-out"), token, std::nullopt, context,
        [done = std::move(done)](const AccountTransport::Answer& answer) {
            done(answer.delivered ? std::nullopt : std::optional<AccountError>(AccountError::unreachable()));
        });
}

} // namespace pomarel
