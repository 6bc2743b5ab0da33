/*
 * Drives NetworkRelayAPI and the connections it opens against a relay on this machine, and checks
 * both what goes over the wire and what comes back to the caller. HTTP calls return futures that
 * resultOf waits on, and their outcomes are then compared with requests the relay recorded. Socket
 * tests collect callback events in an Events object, which has to outlive the connection that
 * reports to it. Waits are conditions with a time limit, and a short fixed pause follows where the
 * point is that nothing more arrives. Some tests use a bare QTcpServer for a port with no listener
 * or a peer that stalls.
 */
#include "Services/Phone/NetworkRelayAPI.h"
#include "Support/LoopbackRelay.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTest>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace pomarel;
using test::LoopbackRelay;

namespace {

using Reply = LoopbackRelay::Response;

// Waits at most 30 seconds for the future and then returns its result. On a time-out it returns a
// default T instead of calling result(), which would block the test thread. That default can look
// like success, since an empty optional is what a successful deletePair or push gives, so the
// failed expectation in here is what marks the test as failed.
template <typename T> T resultOf(QFuture<T> future)
{
    EXPECT_TRUE(LoopbackRelay::waitFor([&future] { return future.isFinished(); }, 30000));
    return future.isFinished() ? future.result() : T {};
}

// The assertions spell this value out again, as "Bearer mac-token.1" for HTTP and as the second
// entry of Sec-WebSocket-Protocol for sockets, so a change here has to be made there too.
const QString pairToken = QStringLiteral("mac-token.1");

// Records events in the order they arrive. The callback holds a pointer to this object, so it must
// stay at the same address while a connection can still report; the tests declare it before the
// connection, which is therefore destroyed first.
struct Events {
    QList<RelayInbound> all;
    RelayAPI::OnEvent callback()
    {
        return [this](const RelayInbound& event) { all.append(event); };
    }
    // For the case where only the number of Closed events is checked and the close code is left
    // open.
    int closedCount() const
    {
        return int(std::count_if(all.begin(), all.end(), [](const RelayInbound& e) {
            return std::holds_alternative<RelayInbound::Closed>(e.event);
        }));
    }
};

} // namespace

namespace pomarel {
// GoogleTest finds this by argument-dependent lookup, so it sits in namespace pomarel and not in
// the anonymous one. The last branch takes whatever is neither Frame nor Notice to be Closed; a
// new alternative needs a branch of its own, or std::get throws while a failure is being printed.
void PrintTo(const RelayInbound& event, std::ostream* out)
{
    // Only the size is printed, so two frames of equal length with different bytes look the same
    // in a failure message.
    if (const auto* f = std::get_if<RelayInbound::Frame>(&event.event))
        *out << "frame(" << f->bytes.size() << " bytes)";
    else if (const auto* n = std::get_if<RelayInbound::Notice>(&event.event))
        *out << "notice(" << n->kind.toStdString() << ", " << (n->online ? (*n->online ? "true" : "false") : "none") << ")";
    else
        *out << "closed(" << std::get<RelayInbound::Closed>(event.event).code << ")";
}
} // namespace pomarel

namespace {

RelayInbound frame(const QByteArray& bytes) { return {RelayInbound::Frame {bytes}}; }
// The tests expect code 0 where the socket ended without a close code from the relay, such as a
// dropped or refused connection.
RelayInbound closed(int code) { return {RelayInbound::Closed {code}}; }

} // namespace

TEST(NetworkRelayAPI, PairRequestsAreExactlyWhatTheRelayExpects)
{
    LoopbackRelay relay;
    // The extra "x" member must not upset parsing, and the claim token holds "/", "+" and "=" to
    // show that it comes back unchanged.
    relay.respond("POST", "/v1/pairs",
                  {201, "application/json", R"({"pairId":"P_1-x","macToken":"mt","claimToken":"ct/+=","x":1})"});
    relay.respond("DELETE", "/v1/pairs/P_1-x", {204, "", ""});
    // Push counts as done on a 202, and the text in the body has no effect on the outcome.
    relay.respond("POST", "/v1/pairs/P_1-x/push", {202, "", "ignored"});
    NetworkRelayAPI api;

    const auto created = resultOf(api.createPair(relay.host(), QStringLiteral("account/token=")));
    EXPECT_EQ(std::get<CreatedPair>(created),
              (CreatedPair {QStringLiteral("P_1-x"), QStringLiteral("mt"), QStringLiteral("ct/+=")}));
    EXPECT_EQ(resultOf(api.deletePair(relay.host(), QStringLiteral("P_1-x"), pairToken)), std::nullopt);
    // The length is passed because the data has a zero byte at index 2; without it QByteArray
    // would stop there and keep two bytes. The 12 counts the 11 bytes written out plus the
    // literal's closing zero.
    const QByteArray pushed("\x01\x02\x00\xff sealed", 12);
    EXPECT_EQ(resultOf(api.push(relay.host(), QStringLiteral("P_1-x"), pairToken, pushed)), std::nullopt);

    const QList<LoopbackRelay::Request>& requests = relay.requests();
    // An assertion that ends the test, since the indexing below would run past the list if a
    // request were missing.
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/pairs");
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer account/token=");
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].target, "/v1/pairs/P_1-x");
    EXPECT_TRUE(requests[1].body.isEmpty());
    EXPECT_FALSE(requests[1].hasHeader("Content-Type"));
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer mac-token.1");
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].target, "/v1/pairs/P_1-x/push");
    EXPECT_EQ(requests[2].body, pushed);
    EXPECT_EQ(requests[2].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer mac-token.1");
}

// Pins how createPair sorts answers. A 2xx with a complete and well-formed pair gives the pair,
// and a 2xx with anything else gives unreachable. The 3xx and 4xx cases give refused with the
// status and a reason, while the 5xx cases give unreachable even when the body names an error.
TEST(NetworkRelayAPI, AnswersMapToOutcomes)
{
    struct Case {
        const char* name;
        Reply reply;
        std::variant<CreatedPair, RelayError> expected;
    };
    const CreatedPair good {QStringLiteral("p"), QStringLiteral("m"), QStringLiteral("c")};
    // The reason in a refusal is the body's "error" when that is a string, otherwise "http_" and
    // the status: 409 with "too_many_pairs" keeps that text, while 401 with the number 7 becomes
    // "http_401". An id of "../x" would climb out of /v1/pairs/ in later requests. The token's
    // \r\n stands in a raw string, so it is the JSON parser that turns it into a real line break.
    const Case cases[] = {
        {"created", {201, "application/json", R"({"pairId":"p","macToken":"m","claimToken":"c"})"}, good},
        {"no claimToken", {201, "application/json", R"({"pairId":"p","macToken":"m"})"}, RelayError::unreachable()},
        {"not JSON", {200, "text/plain", "ok"}, RelayError::unreachable()},
        {"id that would move the path", {201, "application/json", R"({"pairId":"../x","macToken":"m","claimToken":"c"})"},
         RelayError::unreachable()},
        {"token that would break a header", {201, "application/json", R"({"pairId":"p","macToken":"m\r\nX: 1","claimToken":"c"})"},
         RelayError::unreachable()},
        {"conflict", {409, "application/json", R"({"error":"too_many_pairs"})"},
         RelayError::refused(409, QStringLiteral("too_many_pairs"))},
        {"HTML 404", {404, "text/html", "<html><body>Not here</body></html>"},
         RelayError::refused(404, QStringLiteral("http_404"))},
        {"error not a string", {401, "application/json", R"({"error":7})"}, RelayError::refused(401, QStringLiteral("http_401"))},
        {"redirect not followed", {302, "", ""}, RelayError::refused(302, QStringLiteral("http_302"))},
        {"server error", {502, "application/json", R"({"error":"upstream"})"}, RelayError::unreachable()},
        {"server error 500", {500, "", ""}, RelayError::unreachable()},
    };
    NetworkRelayAPI api;
    for (const Case& c : cases) {
        // A new relay for each case, so that one case's answer cannot serve the next, while the
        // same api object is used throughout.
        LoopbackRelay relay;
        relay.respond("POST", "/v1/pairs", c.reply);
        EXPECT_EQ(resultOf(api.createPair(relay.host(), QStringLiteral("t"))), c.expected) << c.name;
    }

    // Nobody listening.
    QTcpServer closedPort;
    // Port 0 lets the system choose a free port. Closing the server again leaves a number on which
    // a connection is refused.
    closedPort.listen(QHostAddress::LocalHost, 0);
    const QString nobody = QStringLiteral("127.0.0.1:%1").arg(closedPort.serverPort());
    closedPort.close();
    EXPECT_EQ(resultOf(api.createPair(nobody, QStringLiteral("t"))), (std::variant<CreatedPair, RelayError>(RelayError::unreachable())));
}

TEST(NetworkRelayAPI, HostsIdsAndTokensThatCouldRedirectARequestAreNeverSent)
{
    LoopbackRelay relay;
    NetworkRelayAPI api;
    const QString host = relay.host();
    const std::optional<RelayError> unreachable = RelayError::unreachable();
    // Most of these are built around the live relay's own host, so a lenient parser that dropped
    // the "u@" or the "/x" would still reach it and show up in requests() below.
    for (const QString& bad : {QStringLiteral("u@") + host, QStringLiteral("http://") + host, host + QStringLiteral("/x"),
                               host + QStringLiteral("?x"), host + QStringLiteral("#x"), QStringLiteral(" ") + host,
                               QString(), QStringLiteral(":80")}) {
        EXPECT_EQ(resultOf(api.deletePair(bad, QStringLiteral("p"), pairToken)), unreachable) << qPrintable(bad);
        EXPECT_TRUE(std::holds_alternative<RelayError>(resultOf(api.createPair(bad, QStringLiteral("t")))));
    }
    // "a%2Fb" would decode to a path with a slash in it, and 129 characters is one more than the
    // longest id accepted.
    for (const QString& id : {QString(), QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral("a%2Fb"),
                              QStringLiteral("a b"), QString(129, u'a'), QStringLiteral("\u00e9")})
        EXPECT_EQ(resultOf(api.push(host, id, pairToken, "f")), unreachable) << qPrintable(id);
    // 513 characters is one over the limit for a token. A space, comma or line break would change
    // how the Authorization or Sec-WebSocket-Protocol header is read.
    for (const QString& token : {QString(), QStringLiteral("a b"), QStringLiteral("a\r\nX-Evil: 1"), QStringLiteral("a,b"),
                                 QString(513, u'a')})
        EXPECT_EQ(resultOf(api.deletePair(host, QStringLiteral("p"), token)), unreachable) << qPrintable(token);
    // Has to come before the next call, which does reach the relay.
    EXPECT_TRUE(relay.requests().isEmpty());
    // An id of 128 and a token of 512 characters are exactly at the limits and go out. No answer
    // was registered for that path, so the 404 proves that the request arrived.
    EXPECT_EQ(resultOf(api.deletePair(host, QString(128, u'a'), QString(512, u'!'))),
              std::optional(RelayError::refused(404, QStringLiteral("not_found"))));
}

// The scheme follows from the host alone: http and ws for loopback hosts, https and wss for the
// others, and no URL for text that is more than a host and port.
TEST(NetworkRelayAPI, PlainTransportOnlyForThisComputer)
{
    struct Case {
        const char* host;
        const char* http;
        const char* socket;
    };
    // The whole 127.x.x.x range counts as this computer, not just 127.0.0.1. Names that merely
    // begin like a loopback host, such as "localhost.example.net" or "127.0.0.1.example", must get
    // the encrypted schemes, so a prefix comparison would fail here.
    const Case cases[] = {
        {"127.1.2.3:9", "http://127.1.2.3:9/v1/pairs", "ws://127.1.2.3:9/v1/pairs"},
        {"[::1]:9", "http://[::1]:9/v1/pairs", "ws://[::1]:9/v1/pairs"},
        {"localhost:8080", "http://localhost:8080/v1/pairs", "ws://localhost:8080/v1/pairs"},
        {"localhost.example.net", "https://localhost.example.net/v1/pairs", "wss://localhost.example.net/v1/pairs"},
        {"127.0.0.1.example", "https://127.0.0.1.example/v1/pairs", "wss://127.0.0.1.example/v1/pairs"},
        {"relay.example.net:8443", "https://relay.example.net:8443/v1/pairs", "wss://relay.example.net:8443/v1/pairs"},
        {"u@h", nullptr, nullptr},
        {"http://h", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto http = NetworkRelayAPI::url(QString::fromLatin1(c.host), QStringLiteral("/v1/pairs"));
        const auto socket = NetworkRelayAPI::url(QString::fromLatin1(c.host), QStringLiteral("/v1/pairs"), true);
        // A nullptr in the table becomes a null QString, which equals the QString() used when
        // url() returns nothing.
        EXPECT_EQ(http ? http->toString() : QString(), QString::fromLatin1(c.http)) << c.host;
        EXPECT_EQ(socket ? socket->toString() : QString(), QString::fromLatin1(c.socket)) << c.host;
    }
    EXPECT_FALSE(NetworkRelayAPI::defaultHost().isEmpty());
    EXPECT_TRUE(NetworkRelayAPI::url(NetworkRelayAPI::defaultHost(), QStringLiteral("/v1/pairs")));
}

TEST(WebSocketConnection, CarriesFramesBothWaysAndTheRelaysNotices)
{
    for (const bool ipv6 : {false, true}) {
        LoopbackRelay relay(ipv6);
        // The second Environment value is the keep-alive interval, set to 50 ms here so that pings
        // turn up within the test.
        NetworkRelayAPI api(NetworkRelayAPI::Environment {std::chrono::seconds(20), std::chrono::milliseconds(50)});
        Events events;
        const auto connection = api.connect(relay.host(), QStringLiteral("P_1"), pairToken, events.callback());
        // The relay's socket pointer is null until the upgrade request has come in, so this must
        // hold before the dereference below.
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return relay.socket() != nullptr; }));
        LoopbackRelay::Socket& socket = *relay.socket();
        EXPECT_EQ(socket.upgrade.method, "GET");
        EXPECT_EQ(socket.upgrade.target, "/v1/pairs/P_1/ws?role=mac");
        // The pair token travels as a second subprotocol next to "pomarel-v1", and not in an
        // Authorization header as it does for HTTP requests.
        EXPECT_EQ(socket.upgrade.header("Sec-WebSocket-Protocol"), "pomarel-v1, mac-token.1");
        EXPECT_FALSE(socket.upgrade.hasHeader("Authorization"));

        // Binary messages arrive in order, byte for byte, each way.
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return connection->send(QByteArray("\x01\x00one", 5)); }));
        EXPECT_TRUE(connection->send("two"));
        QList<RelayInbound> expected;
        for (int at = 0; at < 20; ++at) {
            // Each message has its own length and content, from one byte ("0") for at = 0 to 1902
            // bytes for at = 19, so a lost, swapped or cut message shows up in the comparison.
            const QByteArray bytes = QByteArray(at * 100, char(at)) + QByteArray::number(at);
            socket.socket->sendBinaryMessage(bytes);
            expected.append(frame(bytes));
        }
        // Notices: a JSON object with a string "relay", "online" read leniently.
        const struct {
            const char* text;
            std::optional<RelayInbound> event;
        } notices[] = {
            {R"({"relay":"peer","online":true})", RelayInbound {RelayInbound::Notice {QStringLiteral("peer"), true}}},
            {R"({"relay":"peer","online":0})", RelayInbound {RelayInbound::Notice {QStringLiteral("peer"), false}}},
            {R"({"relay":"peer","online":1.0})", RelayInbound {RelayInbound::Notice {QStringLiteral("peer"), true}}},
            {R"({"relay":"peer","online":"yes"})", RelayInbound {RelayInbound::Notice {QStringLiteral("peer"), std::nullopt}}},
            {R"({"relay":"peer","online":2})", RelayInbound {RelayInbound::Notice {QStringLiteral("peer"), std::nullopt}}},
            {R"({"relay":"phone_unreachable"})",
             RelayInbound {RelayInbound::Notice {QStringLiteral("phone_unreachable"), std::nullopt}}},
            {"pong", std::nullopt},
            {R"(["relay"])", std::nullopt},
            {R"({"relay":5})", std::nullopt},
        };
        for (const auto& notice : notices) {
            socket.socket->sendTextMessage(QString::fromLatin1(notice.text));
            if (notice.event)
                expected.append(*notice.event);
        }
        // Uses >= so that a surplus event ends the wait and is then caught by the comparison,
        // instead of running into the time-out.
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return events.all.size() >= expected.size(); })) << ipv6;
        EXPECT_EQ(events.all, expected);
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return socket.binary.size() == 2; }));
        EXPECT_EQ(socket.binary, (QList<QByteArray> {QByteArray("\x01\x00one", 5), "two"}));
        // The keep-alive says "ping".
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return socket.texts.size() >= 2; }));
        EXPECT_EQ(socket.texts.first(), "ping");
        // Equal counts mean that the relay got no text from us other than pings.
        EXPECT_EQ(socket.texts.count(QStringLiteral("ping")), socket.texts.size());

        // Closing on our side reports nothing and the relay sees a normal close.
        connection->close();
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return socket.ended; }));
        EXPECT_EQ(socket.socket->closeCode(), QWebSocketProtocol::CloseCodeNormal);
        const qsizetype texts = socket.texts.size();
        // 200 ms is four keep-alive intervals.
        QTest::qWait(200); // a keep-alive that outlived close() would say ping here
        EXPECT_EQ(socket.texts.size(), texts);
        // Compared a second time after the pause: this catches a Closed caused by our own close(),
        // and also a late event from the three texts at the end of the table that should yield
        // none.
        EXPECT_EQ(events.all, expected);
        EXPECT_FALSE(connection->send("late"));
    }
}

TEST(WebSocketConnection, ReportsOneClosedWhenTheSocketEnds)
{
    NetworkRelayAPI api;
    // The relay closes with a code of its own.
    {
        LoopbackRelay relay;
        Events events;
        const auto connection = api.connect(relay.host(), QStringLiteral("P"), pairToken, events.callback());
        // The pointer alone is not enough, because the relay's socket must have finished its
        // handshake before it can close properly or send.
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return relay.socket() && relay.socket()->socket->state() == QAbstractSocket::ConnectedState; }));
        // Codes 4000 to 4999 are free for applications in the WebSocket protocol, and the caller
        // must get the number unchanged.
        relay.socket()->socket->close(QWebSocketProtocol::CloseCode(4004), QStringLiteral("pair deleted"));
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !events.all.isEmpty(); }));
        // Gives a second Closed time to arrive, which the exact list comparison would then reveal.
        QTest::qWait(100);
        EXPECT_EQ(events.all, QList<RelayInbound> {closed(4004)});
    }
    // A message larger than any frame never reaches the callback.
    {
        LoopbackRelay relay;
        Events events;
        const auto connection = api.connect(relay.host(), QStringLiteral("P"), pairToken, events.callback());
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return relay.socket() && relay.socket()->socket->state() == QAbstractSocket::ConnectedState; }));
        // 102400 bytes is above what the connection accepts. It must end the connection, so
        // "after", sent right behind it, is not delivered either and a single Closed is the only
        // event.
        relay.socket()->socket->sendBinaryMessage(QByteArray(100 * 1024, 'x'));
        relay.socket()->socket->sendBinaryMessage("after");
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return events.closedCount() > 0; }));
        QTest::qWait(100);
        EXPECT_EQ(events.all.size(), 1);
        EXPECT_EQ(events.closedCount(), 1);
    }
    // The relay drops the connection without a close frame.
    {
        LoopbackRelay relay;
        Events events;
        const auto connection = api.connect(relay.host(), QStringLiteral("P"), pairToken, events.callback());
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return relay.socket() && relay.socket()->socket->state() == QAbstractSocket::ConnectedState; }));
        relay.socket()->socket->abort();
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !events.all.isEmpty(); }));
        QTest::qWait(100);
        EXPECT_EQ(events.all, QList<RelayInbound> {closed(0)});
    }
    // The callback may drop the connection, on a frame or on Closed.
    for (const bool onFrame : {true, false}) {
        LoopbackRelay relay;
        std::unique_ptr<RelayConnection> connection;
        int calls = 0;
        // Destroys the connection while it is still inside its own callback, so the connection
        // must not touch its members once the callback returns. The variable is declared first and
        // assigned afterwards so that the lambda can refer to it.
        connection = api.connect(relay.host(), QStringLiteral("P"), pairToken, [&](const RelayInbound&) {
            ++calls;
            connection.reset();
        });
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return relay.socket() && relay.socket()->socket->state() == QAbstractSocket::ConnectedState; }));
        if (onFrame) {
            relay.socket()->socket->sendBinaryMessage("one");
            // Already sent when the first frame is handled; the count of one shows that nothing is
            // delivered after the connection is gone.
            relay.socket()->socket->sendBinaryMessage("two");
        } else {
            relay.socket()->socket->close(QWebSocketProtocol::CloseCode(4000));
        }
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !connection; }));
        QTest::qWait(100);
        EXPECT_EQ(calls, 1);
    }

    // Nobody listening, or a host that is no host: one Closed(0).
    QTcpServer closedPort;
    closedPort.listen(QHostAddress::LocalHost, 0);
    const QString nobody = QStringLiteral("127.0.0.1:%1").arg(closedPort.serverPort());
    closedPort.close();
    // A malformed host is reported in the same way as a refused connection, so callers have one
    // failure path. The event must come after connect() returns, because until then the caller
    // does not hold the connection that a callback might want to drop.
    for (const QString& host : {nobody, QStringLiteral("u@h"), QStringLiteral("http://h")}) {
        Events events;
        const auto connection = api.connect(host, QStringLiteral("P"), pairToken, events.callback());
        EXPECT_TRUE(events.all.isEmpty()); // never from inside connect()
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !events.all.isEmpty(); })) << qPrintable(host);
        QTest::qWait(100);
        EXPECT_EQ(events.all, QList<RelayInbound> {closed(0)}) << qPrintable(host);
    }
}

// A relay that takes the connection and never answers the upgrade, or never
// reads it at all, ends the socket with one Closed(0) at the deadline, as
// one that refused it would; a socket opened in time stays open past it.
TEST(WebSocketConnection, OpeningHasADeadline)
{
    // The third value is the opening deadline, 200 ms. The other two are far longer, so neither
    // can be what ends these sockets.
    NetworkRelayAPI api(NetworkRelayAPI::Environment {
        std::chrono::seconds(20), std::chrono::seconds(30), std::chrono::milliseconds(200)});
    {
        LoopbackRelay relay;
        relay.silentSockets = true;
        Events events;
        const auto connection = api.connect(relay.host(), QStringLiteral("P"), pairToken, events.callback());
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !events.all.isEmpty(); }));
        // One connection attempt only: the connection does not retry by itself.
        EXPECT_EQ(relay.connectTimes().size(), 1);
        // Longer than the 200 ms deadline, so a second report from a timer left running would
        // show.
        QTest::qWait(300);
        EXPECT_EQ(events.all, QList<RelayInbound> {closed(0)});
        EXPECT_FALSE(connection->send("late"));
    }
    {
        // The system completes the TCP connection for a listening port, but no code here reads
        // from it, so the upgrade request gets no answer.
        QTcpServer mute;
        ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
        Events events;
        const auto connection = api.connect(
            QStringLiteral("127.0.0.1:%1").arg(mute.serverPort()), QStringLiteral("P"), pairToken, events.callback());
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !events.all.isEmpty(); }));
        QTest::qWait(300);
        EXPECT_EQ(events.all, QList<RelayInbound> {closed(0)});
    }
    {
        // Room enough to open on a busy machine; then past the deadline.
        constexpr auto opening = std::chrono::seconds(3);
        NetworkRelayAPI roomy(NetworkRelayAPI::Environment {std::chrono::seconds(20), std::chrono::seconds(30), opening});
        LoopbackRelay relay;
        Events events;
        QElapsedTimer open;
        open.start();
        const auto connection = roomy.connect(relay.host(), QStringLiteral("P"), pairToken, events.callback());
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return connection->send("early"); }));
        // Waits until 3300 ms after the start, 300 ms beyond the deadline. If opening took 100 ms
        // the pause is 3200 ms; the lower bound of 0 keeps a slow opening from giving a negative
        // wait.
        QTest::qWait(int(std::max<qint64>(0, 3300 - open.elapsed())));
        EXPECT_TRUE(events.all.isEmpty());
        EXPECT_TRUE(connection->send("still open"));
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return relay.socket()->binary.size() == 2; }));
    }
}

// The transfer time-out counts only a silence: an answer sent a byte at a
// time is cut at the request's deadline, and what came of it is not taken
// for a whole answer.
TEST(NetworkRelayAPI, AnAnswerTrickledOutIsCutAtTheDeadline)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket*> trickling;
    // The sockets returned by nextPendingConnection() are children of the server, so the list
    // holds plain pointers and the server must outlive the timer that uses them.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection())
            trickling.append(socket);
    });
    QTimer drip;
    drip.setInterval(50);
    // Each socket goes through two stages, kept in its "head" property. Once request bytes are
    // there, they are discarded and a 200 header promising 100000 bytes is sent; after that each
    // tick adds one space. At 50 ms a byte the body would take 5000 seconds, yet the line is not
    // silent for long.
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (QTcpSocket* socket : std::as_const(trickling)) {
            if (socket->property("head").toBool()) {
                socket->write(" ");
            } else if (socket->bytesAvailable() > 0) {
                socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n");
                socket->setProperty("head", true);
            }
        }
    });
    drip.start();
    // The first value is the request deadline. 500 ms leaves room for about ten ticks of the
    // timer.
    NetworkRelayAPI api(NetworkRelayAPI::Environment {std::chrono::milliseconds(500), std::chrono::seconds(30)});
    const auto host = QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
    // The 200 status has arrived by then, but a push whose answer was cut short must not count as
    // delivered.
    EXPECT_EQ(resultOf(api.push(host, QStringLiteral("P"), pairToken, "frame")), RelayError::unreachable());
    const auto created = resultOf(api.createPair(host, QStringLiteral("account")));
    // Ends the test if a pair came back, since std::get on the next line would throw.
    ASSERT_TRUE(std::holds_alternative<RelayError>(created));
    EXPECT_EQ(std::get<RelayError>(created), RelayError::unreachable());
}
