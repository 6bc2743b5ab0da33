#include "Services/Account/AccountClient.h"

#include "Support/AccountServer.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;
using test::AccountServer;

namespace {

using Reply = AccountServer::Reply;

AccountError refused(int status, const char* code)
{
    return {AccountError::Kind::Refused, status, QString::fromUtf8(code), {}};
}

AccountError unauthorized()
{
    return {AccountError::Kind::Unauthorized, 401, {}, {}};
}

const QByteArray meBody = R"({"user":{"id":"u1","email":"ada@example.net","name":"Ada"},)"
                          R"("teams":[{"id":"t1","name":"Core","slug":"core","role":"member","status":"active",)"
                          R"("seats":5,"memberId":"m1"}]})";

// Runs one call against the server and waits for its outcome.
template <typename Outcome, typename Call> Outcome await(Call call)
{
    QObject context;
    std::optional<Outcome> outcome;
    call(&context, [&](Outcome result) { outcome = std::move(result); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 15000));
    return outcome.value_or(Outcome {});
}

} // namespace

TEST(AccountClient, AnswersMapToTheirErrorsAndPollResults)
{
    using Kind = AccountClient::Poll::Kind;
    const struct {
        int status;
        QByteArray body;
        std::variant<AccountClient::Poll, AccountError> poll;
        AccountError error; // of any other call with this answer
    } cases[] = {
        {400, R"({"error":"authorization_pending"})", AccountClient::Poll {Kind::Pending, {}}, refused(400, "authorization_pending")},
        {401, R"({"error":"slow_down"})", AccountClient::Poll {Kind::SlowDown, {}}, unauthorized()},
        {503, R"({"error":"slow_down"})", AccountClient::Poll {Kind::SlowDown, {}}, AccountError::unreachable()},
        {400, R"({"error":"expired_token"})", AccountClient::Poll {Kind::Expired, {}}, refused(400, "expired_token")},
        {403, R"({"error":"access_denied"})", AccountClient::Poll {Kind::Denied, {}}, refused(403, "access_denied")},
        {200, R"({"access_token":"tok","token_type":"Bearer"})", AccountClient::Poll {Kind::Token, QStringLiteral("tok")}, AccountError::unreachable()},
        {200, R"({"token":"tok"})", AccountError::unreachable(), AccountError::unreachable()},
        {400, R"({"error":"invalid_grant"})", refused(400, "invalid_grant"), refused(400, "invalid_grant")},
        {400, "", refused(400, "http_400"), refused(400, "http_400")},
        {403, R"({"error":7})", refused(403, "http_403"), refused(403, "http_403")},
        {409, R"(["error"])", refused(409, "http_409"), refused(409, "http_409")},
        {404, "<html>not here</html>", refused(404, "http_404"), refused(404, "http_404")},
        {401, "anything", unauthorized(), unauthorized()},
        {502, R"({"error":"bad_gateway"})", AccountError::unreachable(), AccountError::unreachable()},
        {0, "", refused(0, "http_0"), refused(0, "http_0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body.toStdString());
        EXPECT_EQ(AccountClient::readPoll({true, c.status, c.body, {}}), c.poll);
        if (c.status < 200 || c.status > 299) {
            EXPECT_EQ(AccountError::fromAnswer(c.status, c.body), c.error);
        }
    }
    EXPECT_EQ(AccountClient::readPoll({}), (AccountClient::Outcome<AccountClient::Poll>(AccountError::unreachable())));
}

TEST(AccountClient, RecordsDecodeOnlyWithEveryMemberOfItsType)
{
    const QByteArray code = R"({"device_code":"d","user_code":"U","verification_uri":"https://h/device",)"
                            R"("verification_uri_complete":"https://h/device?c=U","interval":5,"expires_in":600,"extra":1})";
    EXPECT_EQ(AccountClient::decodeDeviceCode(code),
        (AccountClient::DeviceCode {QStringLiteral("d"), QStringLiteral("U"), QStringLiteral("https://h/device"),
            QStringLiteral("https://h/device?c=U"), 5, 600}));
    for (const QByteArray& broken : {
             QByteArray(R"({"device_code":"d","user_code":"U","verification_uri":"u","interval":5,"expires_in":600})"),
             QByteArray(code).replace("\"interval\":5", "\"interval\":\"5\""),
             QByteArray(code).replace("\"expires_in\":600", "\"expires_in\":600.5"),
             QByteArray(code).replace("\"device_code\":\"d\"", "\"deviceCode\":\"d\""),
             QByteArray("[]"),
             QByteArray("not json"),
         })
        EXPECT_FALSE(AccountClient::decodeDeviceCode(broken).has_value()) << broken.constData();

    const std::optional<AccountClient::Me> me = AccountClient::decodeMe(meBody);
    ASSERT_TRUE(me);
    EXPECT_EQ(me->user, (AccountUser {QStringLiteral("u1"), QStringLiteral("ada@example.net"), QStringLiteral("Ada")}));
    ASSERT_EQ(me->teams.size(), 1);
    EXPECT_EQ(me->teams[0].memberID, QStringLiteral("m1"));
    EXPECT_EQ(me->teams[0].seats, 5);
    EXPECT_TRUE(AccountClient::decodeMe(R"({"user":{"id":"u","email":"e","name":"n"},"teams":[]})"));
    for (const QByteArray& broken : {
             QByteArray(meBody).replace("memberId", "member_id"),
             QByteArray(meBody).replace("\"seats\":5", "\"seats\":null"),
             QByteArray(R"({"user":{"id":"u","email":"e","name":"n"}})"),
             QByteArray(R"({"user":{"id":"u","email":"e"},"teams":[]})"),
             QByteArray(R"({"user":{"id":"u","email":"e","name":"n"},"teams":{}})"),
         })
        EXPECT_FALSE(AccountClient::decodeMe(broken).has_value()) << broken.constData();
}

TEST(AccountClient, SendsEachRequestAsTheServerExpectsIt)
{
    AccountServer server;
    ASSERT_TRUE(server.isListening());
    server.script("POST", "/v1/auth/device/code",
        {Reply::json(200, R"({"device_code":"d","user_code":"U","verification_uri":"v","verification_uri_complete":"vc","interval":5,"expires_in":600})")});
    server.script("POST", "/v1/auth/device/token", {Reply::json(400, R"({"error":"authorization_pending"})")});
    server.script("GET", "/v1/me", {Reply::json(200, meBody)});
    server.script("POST", "/v1/auth/sign-out", {Reply::json(500, "")});
    AccountTransport transport;
    const AccountClient client(transport);
    const std::optional<ServerHost> host = ServerHost::parse(server.host());

    using Code = AccountClient::Outcome<AccountClient::DeviceCode>;
    const Code code = await<Code>([&](QObject* context, auto done) { client.requestDeviceCode(host, context, done); });
    EXPECT_TRUE(std::holds_alternative<AccountClient::DeviceCode>(code));
    using Poll = AccountClient::Outcome<AccountClient::Poll>;
    const Poll poll = await<Poll>([&](QObject* context, auto done) { client.pollDeviceToken(host, QStringLiteral("d"), context, done); });
    EXPECT_EQ(poll, Poll(AccountClient::Poll {AccountClient::Poll::Kind::Pending, {}}));
    using Me = AccountClient::Outcome<AccountClient::Me>;
    const Me me = await<Me>([&](QObject* context, auto done) { client.me(host, QStringLiteral("tok-1"), context, done); });
    EXPECT_TRUE(std::holds_alternative<AccountClient::Me>(me));
    // Sign-out is done whatever the server answers.
    using Out = std::optional<AccountError>;
    EXPECT_EQ(await<Out>([&](QObject* context, auto done) { client.signOut(host, QStringLiteral("tok-1"), context, done); }), std::nullopt);

    const QList<AccountServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("accept"), "application/json");
    EXPECT_EQ(requests[0].json(), JSONValue(JSONValue::Object {{QStringLiteral("client_id"), "pomarel-mac"}}));
    EXPECT_EQ(requests[1].json(),
        JSONValue(JSONValue::Object {{QStringLiteral("client_id"), "pomarel-mac"}, {QStringLiteral("device_code"), "d"},
            {QStringLiteral("grant_type"), "urn:ietf:params:oauth:grant-type:device_code"}}));
    EXPECT_TRUE(requests[0].header("authorization").isEmpty());
    for (int i : {2, 3}) {
        EXPECT_EQ(requests[i].header("authorization"), "Bearer tok-1");
        EXPECT_TRUE(requests[i].header("content-type").isEmpty());
        EXPECT_TRUE(requests[i].body.isEmpty());
    }
    EXPECT_EQ(requests[3].path, "/v1/auth/sign-out");

    // The server down: no answer at all.
    server.close();
    EXPECT_EQ(await<Out>([&](QObject* context, auto done) { client.signOut(host, QStringLiteral("tok-1"), context, done); }),
        Out(AccountError::unreachable()));
    // No server configured: nothing is sent.
    EXPECT_EQ(await<Me>([&](QObject* context, auto done) { client.me(std::nullopt, QStringLiteral("t"), context, done); }),
        Me(AccountError::unreachable()));
}

TEST(AccountClient, HostileAnswersAreNoAnswer)
{
    AccountServer server;
    AccountTransport transport;
    transport.setTimeout(std::chrono::milliseconds(500));
    const AccountClient client(transport);
    const std::optional<ServerHost> host = ServerHost::parse(server.host());
    using Me = AccountClient::Outcome<AccountClient::Me>;
    const auto me = [&] {
        return await<Me>([&](QObject* context, auto done) { client.me(host, QStringLiteral("tok"), context, done); });
    };
    const QByteArray huge = R"({"user":{"id":"u","email":"e","name":")" + QByteArray(2 << 20, 'x') + R"("},"teams":[]})";
    const struct {
        const char* what;
        Reply reply;
        Me expected;
    } cases[] = {
        {"a body over the limit", Reply::json(200, huge), AccountError::unreachable()},
        {"not JSON", Reply::json(200, "<html>"), AccountError::unreachable()},
        {"members of the wrong type", Reply::json(200, R"({"user":{"id":1,"email":"e","name":"n"},"teams":[]})"), AccountError::unreachable()},
        {"an answer after the time-out", Reply {200, meBody, {}, 0, true}, AccountError::unreachable()},
        {"a redirect elsewhere", Reply {302, "", {{"Location", "http://127.0.0.1:1/v1/me"}}, 0, false}, refused(302, "http_302")},
        {"a huge error body", Reply::json(400, huge), AccountError::unreachable()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.script("GET", "/v1/me", {c.reply});
        EXPECT_EQ(me(), c.expected);
    }
    // Only the redirect's first hop was asked.
    EXPECT_EQ(server.requests("GET", "/v1/me").size(), std::size(cases));
}
