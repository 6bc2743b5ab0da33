/*
 * Tests the quota client in two parts: decoding JSON bodies without a network, then sending real
 * requests to a scripted AccountServer. await() turns the callback calls into return values by
 * running the event loop, so one request is finished before the next is sent. That order matters,
 * because replies are scripted in sequence for a method and path, and the recorded requests are
 * later checked by index.
 */
#include "Services/SharedPlan/QuotaClient.h"

#include "Support/AccountServer.h"

#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace pomarel;
using test::AccountServer;

namespace {

using Reply = AccountServer::Reply;

QDateTime ms(qint64 value)
{
    return QDateTime::fromMSecsSinceEpoch(value, Qt::UTC);
}

// The valid base for the broken variants below, which are made by replacing pieces of this exact
// text. If its spelling changes, a replacement may find nothing and leave a valid person where a
// refusal is expected.
const QByteArray person = R"({"id":"a1","name":"Ada","self":true,"revoked":false,"createdAt":1500})";

// Both arguments are raw JSON spliced in as they are; the default window is the JSON word null,
// not an absent member.
QByteArray overviewWith(const QByteArray& people, const QByteArray& window = "null")
{
    return R"({"window":)" + window + R"(,"people":[)" + people + "]}";
}

// The caller names Outcome, since it can't be deduced from the call. The callback writes into a
// local here, so it must run before this returns. After 15 seconds without an answer a default
// Outcome is returned; for revokePerson that equals success, so the failed expectation is what
// shows the timeout.
template <typename Outcome, typename Call> Outcome await(Call call)
{
    QObject context;
    std::optional<Outcome> outcome;
    call(&context, [&](Outcome result) { outcome = std::move(result); });
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 15000));
    return outcome.value_or(Outcome {});
}

} // namespace

TEST(QuotaClient, DecodesOverviewsWithOptionalAndRequiredMembers)
{
    // The three empty members at the end are lastReportAt, cost and pct, which the JSON leaves
    // out.
    QuotaPerson ada {QStringLiteral("a1"), QStringLiteral("Ada"), true, false, ms(1500), {}, {}, {}};
    EXPECT_EQ(QuotaClient::decodeOverview(overviewWith(person)), (QuotaOverview {std::nullopt, {ada}}));
    // A missing window decodes like a null one.
    EXPECT_EQ(QuotaClient::decodeOverview(R"({"people":[]})"), QuotaOverview {});

    // Fractions of a millisecond are cut off, not rounded: 1000.75 gives 1000. The unknown member
    // "extra" is ignored, and a null "unaccounted" counts as absent.
    const auto full = QuotaClient::decodeOverview(overviewWith(
        R"({"id":"B2","name":"Bo","self":false,"revoked":true,"createdAt":1000.75,"lastReportAt":2000,"cost":3,"pct":12.5,"extra":1})",
        R"({"resetsAt":1700000000000,"pct":41,"readAt":1700000000500.5,"preliminary":true,"unaccounted":null})"));
    ASSERT_TRUE(full && full->window);
    EXPECT_EQ(full->window->resetsAt, ms(1700000000000));
    EXPECT_EQ(full->window->pct, 41.0);
    EXPECT_EQ(full->window->readAt, ms(1700000000500));
    EXPECT_TRUE(full->window->preliminary);
    EXPECT_EQ(full->window->unaccounted, std::nullopt);
    ASSERT_EQ(full->people.size(), 1);
    EXPECT_EQ(full->people[0], (QuotaPerson {QStringLiteral("B2"), QStringLiteral("Bo"), false, true, ms(1000),
                                   ms(2000), 3.0, 12.5}));

    // One bad member refuses the whole overview. That holds for optional ones too: a person
    // without pct is accepted above, but pct as the string "5" is not.
    for (const QByteArray& broken : {
             QByteArray(R"({"window":null})"),
             overviewWith(QByteArray(person).replace(R"("self":true,)", "")),
             overviewWith(QByteArray(person).replace(R"("revoked":false,)", "")),
             overviewWith(QByteArray(person).replace(R"("revoked":false)", R"("revoked":0)")),
             overviewWith(QByteArray(person).replace(R"("createdAt":1500)", R"("createdAt":"1500")")),
             overviewWith(QByteArray(person).replace("}", R"(,"pct":"5"})")),
             overviewWith(person, R"({"pct":3,"preliminary":false})"),
             overviewWith(person, R"({"resetsAt":1,"preliminary":null})"),
             QByteArray(R"({"people":{}})"),
             QByteArray("[]"),
         })
        EXPECT_FALSE(QuotaClient::decodeOverview(broken).has_value()) << broken.constData();

    EXPECT_EQ(QuotaClient::decodeCreatedPerson(R"({"id":"c3","name":"Cy","token":"t"})"),
        (QuotaClient::CreatedPerson {QStringLiteral("c3"), QStringLiteral("Cy"), QStringLiteral("t")}));
    EXPECT_FALSE(QuotaClient::decodeCreatedPerson(R"({"id":"c3","name":"Cy"})").has_value());
}

TEST(QuotaClient, SendsEachRequestAndMapsItsAnswer)
{
    AccountServer server;
    ASSERT_TRUE(server.isListening());
    // Two replies for one path answer its first and second request in turn. The DELETE paths
    // differ in letter case and query, so each answers only the form of the id it is meant for.
    server.script("GET", "/v1/quota", {Reply::json(200, overviewWith(person)), Reply::json(401, "")});
    server.script("POST", "/v1/quota/people",
        {Reply::json(201, R"({"id":"c3","name":"Cy"})"), Reply::json(409, R"({"error":"too_many_people"})")});
    server.script("DELETE", "/v1/quota/people/ABC1", {Reply::json(204, "")});
    server.script("DELETE", "/v1/quota/people/abc1?purge=1", {Reply::json(503, "")});
    AccountTransport transport;
    const QuotaClient client(transport);
    const std::optional<ServerHost> host = ServerHost::parse(server.host());

    using Overview = QuotaClient::Outcome<QuotaOverview>;
    using Created = QuotaClient::Outcome<QuotaClient::CreatedPerson>;
    using Revoked = std::optional<AccountError>;
    const auto overview = [&](const QString& token) {
        return await<Overview>([&](QObject* c, auto done) { client.overview(host, token, c, done); });
    };
    const auto create = [&] {
        return await<Created>(
            [&](QObject* c, auto done) { client.createPerson(host, QStringLiteral("tok"), QStringLiteral("Cy"), true, c, done); });
    };
    const auto revoke = [&](const QString& id, bool purge) {
        return await<Revoked>(
            [&](QObject* c, auto done) { client.revokePerson(host, QStringLiteral("tok"), id, purge, c, done); });
    };

    EXPECT_TRUE(std::holds_alternative<QuotaOverview>(overview(QStringLiteral("tok"))));
    // The 401 has an empty body, so the error carries the status but no code.
    EXPECT_EQ(overview(QStringLiteral("tok")), Overview(AccountError {AccountError::Kind::Unauthorized, 401, {}, {}}));
    // Success without the token is no usable answer.
    EXPECT_EQ(create(), Created(AccountError::unreachable()));
    // The code in the error comes from the "error" member of the reply's body.
    EXPECT_EQ(create(), Created(AccountError {AccountError::Kind::Refused, 409, QStringLiteral("too_many_people"), {}}));
    EXPECT_EQ(revoke(QStringLiteral("ABC1"), false), Revoked());
    // A 503 is reported just like a server that can't be reached, without its status.
    EXPECT_EQ(revoke(QStringLiteral("abc1"), true), Revoked(AccountError::unreachable()));
    // Two overviews, two creates and two revokes, in that order; the indexes used below depend on
    // it.
    ASSERT_EQ(server.requests().size(), 6);

    // Ids that are not hexadecimal never reach the server.
    for (const QString& id : {QString(), QStringLiteral("ab-1"), QStringLiteral("../x"), QStringLiteral("g1"),
             QStringLiteral("a b"), QStringLiteral("ab?purge=1")})
        EXPECT_EQ(revoke(id, true), Revoked(AccountError {AccountError::Kind::Refused, 404, QStringLiteral("not_found"), {}}))
            << qPrintable(id);
    // Still six, so the 404 above was made up by the client.
    EXPECT_EQ(server.requests().size(), 6);

    const QList<AccountServer::Request> requests = server.requests();
    for (const AccountServer::Request& request : requests) {
        EXPECT_EQ(request.header("authorization"), "Bearer tok");
        EXPECT_EQ(request.header("accept"), "application/json");
    }
    // Request 2 is the first create, after the two overviews.
    EXPECT_EQ(requests[2].header("content-type"), "application/json");
    EXPECT_EQ(requests[2].json(),
        JSONValue(JSONValue::Object {{QStringLiteral("name"), "Cy"}, {QStringLiteral("self"), true}}));
    // The id keeps its letter case, and without purge no query is added.
    EXPECT_EQ(requests[4].path, "/v1/quota/people/ABC1");
    EXPECT_TRUE(requests[4].body.isEmpty());
    EXPECT_EQ(requests[5].path, "/v1/quota/people/abc1?purge=1");

    // An empty token still goes out as a bearer header, for the server to refuse.
    EXPECT_EQ(overview(QString()), Overview(AccountError {AccountError::Kind::Unauthorized, 401, {}, {}}));
    ASSERT_EQ(server.requests().size(), 7);
    // Checked apart from the value, so that a missing header is told from an empty one.
    EXPECT_TRUE(server.requests().last().headers.contains("authorization"));
    EXPECT_EQ(server.requests().last().header("authorization"), "Bearer");

    // No server configured, or the server down: unreachable.
    EXPECT_EQ(await<Overview>([&](QObject* c, auto done) { client.overview(std::nullopt, QStringLiteral("t"), c, done); }),
        Overview(AccountError::unreachable()));
    // Comes last, since no request can be answered after it.
    server.close();
    EXPECT_EQ(overview(QStringLiteral("tok")), Overview(AccountError::unreachable()));
}
