// Pairing the bridge with the test phone (its own cryptography) through the
// loopback relay, and undoing it.
#include "Services/Mobile/MobileBridge.h"
#include "Support/PhoneBridgeFixture.h"
#include "Support/TestPhone.h"

#include <QJsonDocument>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace pomarel;
using test::LoopbackRelay;
using test::PhoneBridgeFixture;
using Stage = PhoneLinkState::Stage;

namespace {

// The relay's answer to a creation request. Later checks depend on its values: pair_9 names the
// path that must be deleted, and mac-tok is the token that must authorize the deletion.
const QByteArray created = R"({"pairId":"pair_9","macToken":"mac-tok","claimToken":"claim-tok"})";

// Searches every request the relay has recorded, since the creation request comes first. The token
// must match too, so a deletion sent with the account token would not count.
bool deleted(const LoopbackRelay& relay, const QByteArray& token)
{
    for (const LoopbackRelay::Request& request : relay.requests()) {
        if (request.method == "DELETE" && request.target == "/v1/pairs/pair_9"
            && request.header("authorization") == "Bearer " + token)
            return true;
    }
    return false;
}

// Starts pairing and waits for the code.
bool showCode(PhoneBridgeFixture& fixture)
{
    // Both answers are set before pairing starts, so the relay has a reply ready whenever a
    // request comes in.
    fixture.relay.respond("POST", "/v1/pairs", {201, "application/json", created});
    fixture.relay.respond("DELETE", "/v1/pairs/pair_9", {204, "", ""});
    fixture.bridge->startPairing();
    // Waits for the socket as well as the stage, because callers use fixture.relay.socket()
    // straight away and the code may show before the socket is up.
    return LoopbackRelay::waitFor([&] {
        return fixture.bridge->state().stage == Stage::showingCode && fixture.relay.socket()
            && fixture.relay.socket()->socket->isValid();
    });
}

} // namespace

// Follows one pairing from creation to unpairing: account token for the creation, hello from the
// phone, confirmation, ack, first sealed request, stored record, then deletion with the pair's own
// token.
TEST(MobileBridgePairing, PairsWithThePhoneAndServesItsFirstRequestAtOnce)
{
    PhoneBridgeFixture fixture;
    MobileBridge& bridge = fixture.build();
    test::TestPhone phone;
    ASSERT_TRUE(showCode(fixture));
    const LoopbackRelay::Request& post = fixture.relay.requests().front();
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.header("authorization"), "Bearer acct-token");
    EXPECT_EQ(fixture.relay.socket()->upgrade.target, "/v1/pairs/pair_9/ws?role=mac");

    LoopbackRelay::Socket& socket = *fixture.relay.socket();
    // A hello made for another code (another secret) changes nothing.
    test::TestPhone stranger;
    QString otherCode = bridge.state().pairingText;
    // Skips the three characters of "&s=" and overwrites the next four, so the code keeps its
    // length and shape while its secret differs.
    otherCode.replace(otherCode.indexOf(QLatin1String("&s=")) + 3, 4, QStringLiteral("AAAA"));
    socket.socket->sendBinaryMessage(stranger.scan(otherCode, QStringLiteral("Other")));
    socket.socket->sendBinaryMessage(QByteArray("\x03garbage"));

    // Sent on the same socket after the two bad frames, so reaching the confirming stage with this
    // name also shows that they neither advanced the pairing nor broke it.
    socket.socket->sendBinaryMessage(phone.scan(bridge.state().pairingText, QStringLiteral("Test Phone")));
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return bridge.state().stage == Stage::confirming; }));
    EXPECT_EQ(bridge.state().phoneName, u"Test Phone");

    // The phone answers the ack with a request at once.
    QJsonObject ack;
    // Set before confirmPairing() so the ack can't slip past it. It captures locals by reference
    // and seals a request for each frame it gets, so it is cleared before the unpairing below.
    fixture.relay.onBinary = [&](LoopbackRelay::Socket&, const QByteArray& frame) {
        ack = phone.receive(frame);
        socket.socket->sendBinaryMessage(phone.seal(QStringLiteral(R"({"type":"getSnapshot","ts":1700000000})")));
    };
    bridge.confirmPairing();
    // Checked without waiting: the state must already be paired when confirmPairing() returns,
    // though the phone has yet to receive the ack.
    EXPECT_EQ(bridge.state(), PhoneLinkState::paired(QStringLiteral("Test Phone")));
    EXPECT_TRUE(bridge.terminalAsks().isRunning()); // screen dialogs are read for the new phone
    // The request is sent from inside the ack handler, so once it has been served, ack is filled
    // in and can be inspected.
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !fixture.served.isEmpty(); }));
    EXPECT_EQ(ack.value(QStringLiteral("kind")).toString(), u"ack");
    EXPECT_TRUE(ack.value(QStringLiteral("verified")).toBool());
    const QByteArray ackFrame = socket.binary.front();
    // The ack is the first binary frame on the socket. Its first 10 bytes are the header, and the
    // rest parses as plain JSON.
    EXPECT_EQ(ackFrame.left(10), FrameCodec::header(FrameChannel::handshake, 0));
    const auto body = QJsonDocument::fromJson(ackFrame.mid(10)).object();
    EXPECT_EQ(body.value(QStringLiteral("tag")).toString().size(), 43);
    const std::optional<PairRecord> stored = fixture.store->loadRecord();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->pairID, u"pair_9");
    EXPECT_EQ(stored->macToken, u"mac-tok");
    EXPECT_TRUE(fixture.store->loadCounters());

    // Unpairing deletes the pair with this computer's token and forgets it.
    fixture.relay.onBinary = nullptr;
    bridge.unpair();
    // Local state is forgotten at once, while the deletion travels over the network and so has to
    // be waited for at the end.
    EXPECT_EQ(bridge.state().stage, Stage::unpaired);
    EXPECT_FALSE(bridge.phoneOnline());
    EXPECT_FALSE(bridge.terminalAsks().isRunning());
    EXPECT_FALSE(fixture.store->loadRecord());
    EXPECT_TRUE(LoopbackRelay::waitFor([&] { return deleted(fixture.relay, "mac-tok"); }));
}

// Covers pairings that never get a code: four refusals by the relay, then a missing account token
// and a missing host, both settled before startPairing() returns.
TEST(MobileBridgePairing, CreationRefusedOrImpossible)
{
    struct Case {
        const char* what;
        int status;
        QByteArray body;
        QString sentence;
    };
    const QString signIn = QStringLiteral("Sign in to your Pomarel account first (Settings → Account).");
    const Case cases[] = {
        {"401", 401, R"({"error":"unauthorized"})", signIn},
        {"429", 429, R"({"error":"rate_limited"})", QStringLiteral("Too many requests. Try again in a few minutes.")},
        {"409", 409, R"({"error":"conflict"})", QStringLiteral("The relay refused the request (409 conflict).")},
        {"500", 500, "", QStringLiteral("Can't reach the Pomarel relay. Check your connection.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PhoneBridgeFixture fixture;
        fixture.relay.respond("POST", "/v1/pairs", {c.status, "application/json", c.body});
        MobileBridge& bridge = fixture.build();
        bridge.startPairing();
        // The stage must leave unpaired at once. Otherwise the wait below would succeed on the
        // initial state, before the relay had answered.
        EXPECT_EQ(bridge.state().stage, Stage::creating);
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return bridge.state().stage == Stage::unpaired; }));
        // The sentence depends on the status, and for 409 it also carries the error from the body:
        // status 409 with "conflict" gives "(409 conflict)". The 500 case has an empty body, so
        // its sentence can't rely on one.
        EXPECT_EQ(bridge.lastError(), c.sentence);
        EXPECT_TRUE(fixture.relay.sockets().isEmpty());
    }
    {
        PhoneBridgeFixture fixture;
        // Without a token the failure is immediate and shows the same sentence as a 401 from the
        // relay.
        fixture.accountToken.reset();
        MobileBridge& bridge = fixture.build();
        bridge.startPairing();
        EXPECT_EQ(bridge.state().stage, Stage::unpaired);
        EXPECT_EQ(bridge.lastError(), signIn);
    }
    {
        PhoneBridgeFixture fixture;
        MobileBridge& bridge = fixture.build();
        // The host goes away after the bridge is built, so this covers a host that was there at
        // construction and is gone when pairing starts. The result is unavailable, not unpaired.
        fixture.host.reset();
        bridge.startPairing();
        EXPECT_EQ(bridge.state().stage, Stage::unavailable);
    }
}

TEST(MobileBridgePairing, CancelledOrExpiredPairingsDeleteTheirPair)
{
    {
        // Cancelled while the relay makes the pair: deleted once made, no socket.
        PhoneBridgeFixture fixture;
        // No answer is set for DELETE here, unlike in showCode(). That is enough because deleted()
        // looks only at what the relay received, not at what it replied.
        fixture.relay.respond("POST", "/v1/pairs", {201, "application/json", created});
        MobileBridge& bridge = fixture.build();
        bridge.startPairing();
        // Called before any wait lets the creation reply come in, so the bridge doesn't yet know
        // the pair's id or token and can delete the pair only after that reply.
        bridge.cancelPairing();
        EXPECT_EQ(bridge.state().stage, Stage::unpaired);
        EXPECT_TRUE(LoopbackRelay::waitFor([&] { return deleted(fixture.relay, "mac-tok"); }));
        EXPECT_TRUE(fixture.relay.sockets().isEmpty());
        // Checked again after the late reply, which must not bring the cancelled pairing back to
        // showing a code.
        EXPECT_EQ(bridge.state().stage, Stage::unpaired);
    }
    {
        // The code's time runs out.
        PhoneBridgeFixture fixture;
        // Set before build() and kept short so the test needn't wait long for the code to expire.
        fixture.codeLifetime = std::chrono::milliseconds(50);
        MobileBridge& bridge = fixture.build();
        QList<Stage> stages;
        // Records the stage at every change, because polling could miss a code that shows for only
        // 50 ms. The exact list also rules out repeated or extra stages.
        QObject::connect(&bridge, &MobileBridge::stateChanged, [&] { stages.append(bridge.state().stage); });
        fixture.relay.respond("POST", "/v1/pairs", {201, "application/json", created});
        bridge.startPairing();
        EXPECT_TRUE(LoopbackRelay::waitFor([&] { return bridge.state().stage == Stage::unpaired; }));
        EXPECT_EQ(stages, (QList<Stage> {Stage::creating, Stage::showingCode, Stage::unpaired}));
        EXPECT_TRUE(LoopbackRelay::waitFor([&] { return deleted(fixture.relay, "mac-tok"); }));
        EXPECT_FALSE(bridge.isConnected());
    }
}

// The connection drops between the phone's hello and the user's confirmation. Confirming must then
// fail cleanly: an error to show, nothing stored, and the pair deleted from the relay.
TEST(MobileBridgePairing, AConfirmationWithTheRelayGoneEndsUnpaired)
{
    PhoneBridgeFixture fixture;
    MobileBridge& bridge = fixture.build();
    test::TestPhone phone;
    ASSERT_TRUE(showCode(fixture));
    fixture.relay.socket()->socket->sendBinaryMessage(phone.scan(bridge.state().pairingText));
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return bridge.state().stage == Stage::confirming; }));
    // Closes from the relay's side. 4000 lies in the range WebSocket leaves to applications and
    // has no enumerator in Qt, hence the cast.
    fixture.relay.socket()->socket->close(QWebSocketProtocol::CloseCode(4000));
    // The bridge must have noticed the loss before the confirmation, or confirmPairing() would
    // still act as if connected.
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !bridge.isConnected(); }));
    bridge.confirmPairing();
    EXPECT_EQ(bridge.state().stage, Stage::unpaired);
    EXPECT_EQ(bridge.lastError(), QStringLiteral("Lost the connection to the relay. Try pairing again."));
    EXPECT_FALSE(fixture.store->loadRecord());
    EXPECT_TRUE(LoopbackRelay::waitFor([&] { return deleted(fixture.relay, "mac-tok"); }));
}

// With a pairing already in the store when the bridge is built, startPairing() must change
// nothing: the state stays paired with the same phone and the relay gets no request.
TEST(MobileBridgePairing, AStoredPairingIsNotReplaced)
{
    PhoneBridgeFixture fixture;
    fixture.storePairing();
    MobileBridge& bridge = fixture.build();
    bridge.startPairing();
    EXPECT_EQ(bridge.state(), PhoneLinkState::paired(QStringLiteral("Test Phone")));
    EXPECT_TRUE(fixture.relay.requests().isEmpty());
}
