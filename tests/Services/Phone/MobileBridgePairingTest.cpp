// Pairing the bridge with the test phone (its own cryptography) through the
// loopback relay, and undoing it.
#include "Platform/SecretService.h"
#include "Services/Phone/MobileBridge.h"
#include "Support/KeyringSession.h"
#include "Support/PhoneBridgeFixture.h"
#include "Support/TestPhone.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QWebSocket>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pomarel;
using test::LoopbackRelay;
using test::PhoneBridgeFixture;
using Stage = PhoneLinkState::Stage;

namespace {

// The relay's answer to a creation request. The tests then look for pair_9 in the socket and
// DELETE paths, and for mac-tok as the token that authorizes them.
const QByteArray created = R"({"pairId":"pair_9","macToken":"mac-tok","claimToken":"claim-tok"})";

// Searches everything the relay has received so far, so it can be polled from waitFor(). The token
// is compared too: a DELETE sent with the account token, or for another pair, doesn't count.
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
    // Both answers are set up before pairing starts, so that a DELETE sent at the end of a test
    // finds its answer ready.
    fixture.relay.respond("POST", "/v1/pairs", {201, "application/json", created});
    fixture.relay.respond("DELETE", "/v1/pairs/pair_9", {204, "", ""});
    fixture.bridge->startPairing();
    // Waits for the live socket as well as the stage, because callers go on to use relay.socket()
    // without checking it for null.
    return LoopbackRelay::waitFor([&] {
        return fixture.bridge->state().stage == Stage::showingCode && fixture.relay.socket()
            && fixture.relay.socket()->socket->isValid();
    });
}

// The permission bits of a file; -1 when it isn't there.
int modeOf(const QString& path)
{
    struct stat status {};
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky,
    // so a plain private file gives exactly 0600.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// Shows the code, lets `phone` say hello and waits for the confirmation.
bool confirming(PhoneBridgeFixture& fixture, test::TestPhone& phone)
{
    if (!showCode(fixture))
        return false;
    // The hello is made from the pairing text on show, so this works only once showCode() has
    // succeeded.
    fixture.relay.socket()->socket->sendBinaryMessage(
        phone.scan(fixture.bridge->state().pairingText, QStringLiteral("Test Phone")));
    return LoopbackRelay::waitFor([&] { return fixture.bridge->state().stage == Stage::confirming; });
}

// A bridge whose store is the desktop's keyring, through confirmPairing()
// and the save that follows it.
bool confirmedInKeyring(PhoneBridgeFixture& fixture, test::TestPhone& phone)
{
    fixture.storeInKeyring();
    fixture.build();
    if (!confirming(fixture, phone))
        return false;
    fixture.bridge->confirmPairing();
    // Any stage but confirming ends the wait, a failed save included, so true doesn't mean paired:
    // the caller has to check the state itself.
    return LoopbackRelay::waitFor([&] { return fixture.bridge->state().stage != Stage::confirming; }, 30000);
}

} // namespace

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
    socket.socket->sendBinaryMessage(phone.scan(bridge.state().pairingText, QStringLiteral("Test Phone")));
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return bridge.state().stage == Stage::confirming; }));
    EXPECT_EQ(bridge.state().phoneName, u"Test Phone");

    // The phone answers the ack with a request at once.
    QJsonObject ack;
    // Set before confirmPairing() so that the ack can't slip past it. The phone takes in the ack
    // first and only then seals its request, which reaches the bridge at the earliest moment a
    // real phone could send one. The handler refers to locals of this test and is removed before
    // unpairing.
    fixture.relay.onBinary = [&](LoopbackRelay::Socket&, const QByteArray& frame) {
        ack = phone.receive(frame);
        socket.socket->sendBinaryMessage(phone.seal(QStringLiteral(R"({"type":"getSnapshot","ts":1700000000})")));
    };
    bridge.confirmPairing();
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return bridge.state() == PhoneLinkState::paired(QStringLiteral("Test Phone")); }));
    EXPECT_TRUE(bridge.terminalAsks().isRunning()); // screen dialogs are read for the new phone
    // A served request shows that the bridge was ready for sealed frames by the time its ack went
    // out; one that came too early would have been lost.
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !fixture.served.isEmpty(); }));
    EXPECT_EQ(ack.value(QStringLiteral("kind")).toString(), u"ack");
    EXPECT_TRUE(ack.value(QStringLiteral("verified")).toBool());
    const QByteArray ackFrame = socket.binary.front();
    // The ack is a handshake frame: a 10-byte header with counter 0, then readable JSON, which is
    // why the body is parsed from offset 10.
    EXPECT_EQ(ackFrame.left(10), FrameCodec::header(FrameChannel::handshake, 0));
    const auto body = QJsonDocument::fromJson(ackFrame.mid(10)).object();
    EXPECT_EQ(body.value(QStringLiteral("tag")).toString().size(), 43);
    const std::optional<PairRecord> stored = fixture.store->loadRecord();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->pairID, u"pair_9");
    EXPECT_EQ(stored->macToken, u"mac-tok");
    // The counters are stored along with the record, so a restart can go on above the numbers
    // already reserved for this phone.
    EXPECT_TRUE(fixture.store->loadCounters());

    // Unpairing deletes the pair with this computer's token and forgets it.
    fixture.relay.onBinary = nullptr;
    bridge.unpair();
    // The stage changes within unpair() itself, while the wipe of the store and the DELETE at the
    // relay finish later and have to be waited for.
    EXPECT_EQ(bridge.state().stage, Stage::unpaired);
    EXPECT_FALSE(bridge.phoneOnline());
    EXPECT_FALSE(bridge.terminalAsks().isRunning());
    EXPECT_TRUE(LoopbackRelay::waitFor([&] { return !fixture.store->loadRecord(); }));
    EXPECT_TRUE(LoopbackRelay::waitFor([&] { return deleted(fixture.relay, "mac-tok"); }));
}

TEST(MobileBridgePairing, BadHandshakeFramesChangeNothing)
{
    PhoneBridgeFixture fixture;
    MobileBridge& bridge = fixture.build();
    test::TestPhone phone;
    ASSERT_TRUE(showCode(fixture));
    const QString code = bridge.state().pairingText;
    // The right hello is made first, so that most of the bad frames can be copies of it with one
    // thing wrong.
    const QByteArray hello = phone.scan(code, QStringLiteral("Test Phone"));
    const QByteArray helloBody = FrameCodec::openHandshake(hello).value_or(QByteArray());
    // Replaces one field of the right hello and leaves the others, the tag among them, as the
    // phone made them.
    const auto changed = [&](const char* key, const QString& value) {
        QJsonObject object = QJsonDocument::fromJson(helloBody).object();
        object.insert(QLatin1String(key), value);
        return FrameCodec::handshake(QJsonDocument(object).toJson(QJsonDocument::Compact));
    };
    test::TestPhone stranger;
    QString otherCode = code;
    // Skips the three characters of "&s=" and overwrites the first four of the secret, so the code
    // keeps its form and length.
    otherCode.replace(otherCode.indexOf(QLatin1String("&s=")) + 3, 4, QStringLiteral("AAAA"));
    // One frame carries the untouched hello body under the header of a data channel: right content
    // isn't enough when the channel is wrong.
    const QByteArray bad[] = {
        stranger.scan(otherCode, QStringLiteral("Other")), // made with another secret
        changed("type", QStringLiteral("ack")),
        changed("tag", QString(43, QLatin1Char('A'))),
        changed("phonePub", QStringLiteral("AAAA")),
        changed("phonePub", QString(43, QLatin1Char('A'))), // no key agreement with it
        FrameCodec::handshake("{\"type\":\"hello\""),
        FrameCodec::header(FrameChannel::phoneToMac, 1) + helloBody,
        QByteArray("\x03garbage"),
    };
    // Recording starts after the code is shown, so the creating and showingCode changes aren't in
    // the list and its first entry is the first effect of a frame.
    QList<PhoneLinkState> states;
    QObject::connect(&bridge, &MobileBridge::stateChanged, [&] { states.append(bridge.state()); });
    LoopbackRelay::Socket& socket = *fixture.relay.socket();
    for (const QByteArray& frame : bad)
        socket.socket->sendBinaryMessage(frame);
    // Frames are handled in the order they came: the right hello is the first
    // to change anything.
    socket.socket->sendBinaryMessage(hello);
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !states.isEmpty(); }));
    EXPECT_EQ(states.front().stage, Stage::confirming);
    // The name tells the right hello from the stranger's, which would have shown "Other".
    EXPECT_EQ(states.front().phoneName, u"Test Phone");

    // A second hello while confirming changes nothing either; the notice
    // after it shows it was handled.
    test::TestPhone second;
    socket.socket->sendBinaryMessage(second.scan(code, QStringLiteral("Second")));
    socket.socket->sendTextMessage(QStringLiteral(R"({"relay":"phone_unreachable"})"));
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return bridge.lastError().has_value(); }));
    // Still the single change to confirming: the second phone neither replaced the first nor
    // raised another stateChanged.
    EXPECT_EQ(states.size(), 1);
    EXPECT_TRUE(socket.binary.isEmpty()); // nothing answered
}

TEST(MobileBridgePairing, CreationRefusedOrImpossible)
{
    // A status of 0 stands for a relay that takes the request and never answers; sentence is the
    // lastError expected in the end.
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
        {"unanswered", 0, "", QStringLiteral("Can't reach the Pomarel relay. Check your connection.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PhoneBridgeFixture fixture;
        // Shortened before build(), so that the unanswered case gives up after 300 ms.
        if (c.status == 0)
            fixture.transferTimeout = std::chrono::milliseconds(300);
        fixture.relay.respond("POST", "/v1/pairs", {c.status, "application/json", c.body});
        MobileBridge& bridge = fixture.build();
        bridge.startPairing();
        // Holds for every case, even a quick refusal, because the answer is handled only once the
        // event loop runs inside waitFor().
        EXPECT_EQ(bridge.state().stage, Stage::creating);
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return bridge.state().stage == Stage::unpaired; }));
        EXPECT_EQ(bridge.lastError(), c.sentence);
        // No pair was made, so there is nothing to open a socket for.
        EXPECT_TRUE(fixture.relay.sockets().isEmpty());
    }
    {
        PhoneBridgeFixture fixture;
        fixture.accountToken.reset();
        MobileBridge& bridge = fixture.build();
        bridge.startPairing();
        // Without an account token the attempt ends inside startPairing(), so nothing is waited
        // for; the sentence is the same one a 401 gives.
        EXPECT_EQ(bridge.state().stage, Stage::unpaired);
        EXPECT_EQ(bridge.lastError(), signIn);
    }
    {
        PhoneBridgeFixture fixture;
        MobileBridge& bridge = fixture.build();
        // The host goes away only after the bridge is built, so startPairing() has to notice the
        // loss itself. The result is unavailable, not unpaired.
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
        fixture.relay.respond("POST", "/v1/pairs", {201, "application/json", created});
        MobileBridge& bridge = fixture.build();
        bridge.startPairing();
        // The event loop hasn't run since startPairing(), so the relay's answer is still to come.
        // The bridge learns the pair's id and token only from that late answer, and must still act
        // on it although the stage is already unpaired.
        bridge.cancelPairing();
        EXPECT_EQ(bridge.state().stage, Stage::unpaired);
        EXPECT_TRUE(LoopbackRelay::waitFor([&] { return deleted(fixture.relay, "mac-tok"); }));
        EXPECT_TRUE(fixture.relay.sockets().isEmpty());
        EXPECT_EQ(bridge.state().stage, Stage::unpaired);
    }
    {
        // Five minutes on the clock and the code is gone; a second less and
        // the phone is still in time, however long the machine takes.
        PhoneBridgeFixture fixture;
        // A clock that moves only when the test moves it: expiry then depends on the seconds added
        // below and not on how long the test runs.
        fixture.clock = QDateTime::currentDateTimeUtc();
        MobileBridge& bridge = fixture.build();
        QList<Stage> stages;
        QObject::connect(&bridge, &MobileBridge::stateChanged, [&] { stages.append(bridge.state().stage); });
        ASSERT_TRUE(showCode(fixture));
        // Exactly 300 seconds, so this also fixes the edge: the code has expired at the limit
        // itself, not just after it.
        fixture.clock = fixture.clock->addSecs(5 * 60);
        EXPECT_TRUE(LoopbackRelay::waitFor([&] { return bridge.state().stage == Stage::unpaired; }));
        // Each stage appears once and in order, so expiry goes straight to unpaired and raises no
        // second change.
        EXPECT_EQ(stages, (QList<Stage> {Stage::creating, Stage::showingCode, Stage::unpaired}));
        EXPECT_TRUE(LoopbackRelay::waitFor([&] { return deleted(fixture.relay, "mac-tok"); }));
        EXPECT_FALSE(bridge.isConnected());
    }
    {
        PhoneBridgeFixture fixture;
        fixture.clock = QDateTime::currentDateTimeUtc();
        fixture.build();
        test::TestPhone phone;
        ASSERT_TRUE(showCode(fixture));
        // 299 seconds: the hello arrives with one second left and must still be accepted.
        fixture.clock = fixture.clock->addSecs(5 * 60 - 1);
        fixture.relay.socket()->socket->sendBinaryMessage(phone.scan(fixture.bridge->state().pairingText));
        EXPECT_TRUE(LoopbackRelay::waitFor([&] { return fixture.bridge->state().stage == Stage::confirming; }));
    }
}

TEST(MobileBridgePairing, AClosedSocketWhilePairingConnectsAgainToThePendingPair)
{
    PhoneBridgeFixture fixture;
    MobileBridge& bridge = fixture.build();
    ASSERT_TRUE(showCode(fixture));
    fixture.relay.socket()->socket->close(QWebSocketProtocol::CloseCodeAbnormalDisconnection);
    // The relay's list keeps the closed socket, so a size of 2 means the bridge has connected once
    // more, and socket() is then the newer one.
    ASSERT_TRUE(LoopbackRelay::waitFor([&] {
        return fixture.relay.sockets().size() == 2 && fixture.relay.socket()->socket->isValid();
    }));
    const LoopbackRelay::Request& upgrade = fixture.relay.socket()->upgrade;
    // The same pair and token as before, so the code on the screen still leads the phone to this
    // bridge.
    EXPECT_EQ(upgrade.target, "/v1/pairs/pair_9/ws?role=mac");
    EXPECT_TRUE(upgrade.header("sec-websocket-protocol").contains("mac-tok"));
    EXPECT_EQ(bridge.state().stage, Stage::showingCode);
}

// Without a Secret Service nothing tells whether a phone is paired: the
// bridge says so, and a pairing asked for waits rather than make a pair at
// the relay that could never be kept.
TEST(MobileBridgePairing, WithoutASecretServiceNothingIsPaired)
{
    // A session bus that isn't there: the keyring can't be reached.
    QTemporaryDir nowhere;
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(nowhere.filePath(QStringLiteral("bus"))));
    // A guard, because a failed ASSERT returns early and later tests in this process would
    // otherwise inherit the dead bus address.
    const auto restore = qScopeGuard([&bus] { qputenv("DBUS_SESSION_BUS_ADDRESS", bus); });
    PhoneBridgeFixture fixture;
    fixture.storeInKeyring();
    // The stored pairing can't be read here, so build() must not wait for it.
    fixture.awaitPairing = false;
    MobileBridge& bridge = fixture.build();
    bridge.startPairing();
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return bridge.lastError().has_value(); }));
    EXPECT_EQ(bridge.lastError(),
        QStringLiteral("The keychain didn't answer, so Pomarel can't tell yet whether a phone is paired. It keeps "
                       "trying; unlock the keychain if it is locked."));
    EXPECT_FALSE(bridge.isPairingLoaded());
    // The request to pair is held back while the keyring is unreadable: the stage never moves to
    // creating here and the relay hears nothing.
    EXPECT_NE(bridge.state().stage, Stage::creating);
    EXPECT_TRUE(fixture.relay.requests().isEmpty());
    EXPECT_FALSE(bridge.offersAsks());
}

TEST(MobileBridgePairing, KeepsThePairingInARealSecretService)
{
    RUN_IN_KEYRING_SESSION();
    PhoneBridgeFixture fixture;
    test::TestPhone phone;
    ASSERT_TRUE(confirmedInKeyring(fixture, phone));
    MobileBridge& bridge = *fixture.bridge;
    EXPECT_EQ(bridge.state(), PhoneLinkState::paired(QStringLiteral("Test Phone")));
    // The bridge can be paired before its ack has arrived at the relay, so the frame is waited for
    // separately.
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !fixture.relay.socket()->binary.isEmpty(); }));
    EXPECT_TRUE(phone.receive(fixture.relay.socket()->binary.front()).value(QStringLiteral("verified")).toBool());

    // The attributes the bridge files its item under. Looking it up with secret-tool, outside the
    // bridge, shows that the pairing really is in the keyring and not just in memory.
    const QStringList item {QStringLiteral("service"), QStringLiteral("com.tesrok.pomarel.pairing"),
        QStringLiteral("account"), QStringLiteral("default")};
    const test::SecretToolResult stored = test::secretTool(QStringList {QStringLiteral("lookup")} + item);
    EXPECT_EQ(stored.exitCode, 0);
    EXPECT_TRUE(stored.output.contains("pair_9"));
    const QString counters = fixture.countersPath();
    // The counters are kept in a file rather than the keyring, and both the file and its directory
    // are open to their owner alone.
    EXPECT_EQ(modeOf(counters), 0600);
    EXPECT_EQ(modeOf(QFileInfo(counters).absolutePath()), 0700);

    bridge.unpair();
    // The lookup after this is made once, without waiting, so it relies on the keyring item being
    // gone by the time the counters file is.
    EXPECT_TRUE(LoopbackRelay::waitFor([&] { return !QFile::exists(counters); }));
    EXPECT_NE(test::secretTool(QStringList {QStringLiteral("lookup")} + item).exitCode, 0);
}

// A keyring that does not answer at start (stopped, as one still busy or
// locked at login) says nothing about the pairing: the bridge reads again
// until it answers, a pairing asked for meanwhile waits, and the stored
// phone comes back, linked, with no new pair made at the relay.
TEST(MobileBridgePairing, AKeyringThatAnswersLateStillGivesTheStoredPairing)
{
    RUN_IN_KEYRING_SESSION();
    const std::optional<qint64> daemon = test::keyringDaemonPid();
    ASSERT_TRUE(daemon);
    // Asked again soon after a call ran out of time, not after half a minute.
    SecretService::setQuietAfterTimeout(std::chrono::milliseconds(100));
    PhoneBridgeFixture fixture;
    fixture.storeInKeyring();
    // Writes to the real keyring, so it has to come after storeInKeyring() and before the daemon
    // is stopped.
    fixture.storePairing();
    // Short delays between reads, 50 ms growing to at most 200 ms, so that the bridge soon notices
    // when the keyring answers again.
    fixture.tune = [](MobileBridge::Environment& environment) {
        environment.keyringRetry = std::chrono::milliseconds(50);
        environment.keyringRetryCap = std::chrono::milliseconds(200);
    };
    fixture.awaitPairing = false;
    // SIGSTOP freezes the daemon but leaves its bus connection open, so calls to it hang until
    // they time out rather than fail at once.
    ASSERT_EQ(::kill(pid_t(*daemon), SIGSTOP), 0);
    // Wakes the daemon if an ASSERT returns early. After the normal SIGCONT below, a second one
    // does no harm to a running process.
    auto resume = qScopeGuard([&daemon] { ::kill(pid_t(*daemon), SIGCONT); });
    MobileBridge& bridge = fixture.build();
    bridge.start();
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return bridge.lastError().has_value(); }, 30000));
    // An unanswered read leaves the pairing unknown, which must not be taken for having none.
    EXPECT_FALSE(bridge.isPairingLoaded());
    EXPECT_FALSE(bridge.record());
    // Asked for while the pairing is unknown, this must come to nothing once the stored phone
    // turns up.
    bridge.startPairing();

    ASSERT_EQ(::kill(pid_t(*daemon), SIGCONT), 0);
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return bridge.isPairingLoaded(); }, 30000));
    EXPECT_EQ(bridge.state(), PhoneLinkState::paired(QStringLiteral("Test Phone")));
    EXPECT_EQ(bridge.lastError(), std::nullopt);
    EXPECT_TRUE(LoopbackRelay::waitFor([&] { return fixture.relay.socket() && fixture.relay.socket()->socket->isValid(); }));
    // pair_7 is the stored pair; one newly made in these tests would be pair_9.
    EXPECT_EQ(fixture.relay.socket()->upgrade.target, "/v1/pairs/pair_7/ws?role=mac");
    EXPECT_TRUE(fixture.relay.requests().isEmpty()) << "no pair made at the relay";
    // Checked again once the socket is up, since the held request to pair could have changed the
    // state in the meantime.
    EXPECT_EQ(bridge.state(), PhoneLinkState::paired(QStringLiteral("Test Phone")));
}

// The keyring, which may keep its caller waiting, is never written on the
// main thread: while it hangs, a confirmed pairing waits for its save and an
// unpairing is done at once, its wipe following on the keyring's thread.
TEST(MobileBridgePairing, SavingAndWipingThePairingNeverWaitForTheKeyring)
{
    PhoneBridgeFixture fixture;
    fixture.recordGate = std::make_shared<test::RecordGate>();
    MobileBridge& bridge = fixture.build();
    test::TestPhone phone;
    ASSERT_TRUE(confirming(fixture, phone));
    // Closed only now, so the save that confirmPairing() starts is the first write to be held.
    fixture.recordGate->close();
    bridge.confirmPairing();
    // writes() counts a write as it reaches the closed gate, so from here on the save is known to
    // be under way and stuck.
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return fixture.recordGate->writes() >= 1; }));
    // The bridge stays in confirming until the record is stored, so the user isn't told of a
    // pairing that might yet fail to be kept.
    EXPECT_EQ(bridge.state().stage, Stage::confirming);
    bridge.confirmPairing(); // a second click while it is saved changes nothing
    fixture.recordGate->open();
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return bridge.state() == PhoneLinkState::paired(QStringLiteral("Test Phone")); }));
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !fixture.relay.socket()->binary.isEmpty(); }));
    EXPECT_TRUE(phone.receive(fixture.relay.socket()->binary.front()).value(QStringLiteral("verified")).toBool());
    EXPECT_TRUE(fixture.store->loadRecord());

    fixture.recordGate->close();
    // Earlier writes are counted too, so only a rise above this number shows that the wipe has
    // reached the gate.
    const int writes = fixture.recordGate->writes();
    bridge.unpair();
    // Unpaired already, with the gate still closed: unpair() doesn't wait for the wipe.
    EXPECT_EQ(bridge.state().stage, Stage::unpaired);
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return fixture.recordGate->writes() > writes; }));
    fixture.recordGate->open();
    EXPECT_TRUE(LoopbackRelay::waitFor([&] { return !fixture.store->loadRecord() && !QFile::exists(fixture.countersPath()); }));
    // Covers the save and the wipe together, as the count runs over the whole test.
    EXPECT_EQ(fixture.recordGate->mainThreadWrites(), 0);
}

TEST(MobileBridgePairing, AConfirmationWithTheRelayGoneEndsUnpaired)
{
    PhoneBridgeFixture fixture;
    MobileBridge& bridge = fixture.build();
    test::TestPhone phone;
    ASSERT_TRUE(showCode(fixture));
    fixture.relay.socket()->socket->sendBinaryMessage(phone.scan(bridge.state().pairingText));
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return bridge.state().stage == Stage::confirming; }));
    fixture.relay.socket()->socket->close(QWebSocketProtocol::CloseCode(4000));
    // The bridge has to notice the close first; confirming earlier would test a connection it
    // still believes in.
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !bridge.isConnected(); }));
    bridge.confirmPairing();
    // With no connection to send the ack on, confirmPairing() gives up before it returns: nothing
    // is stored, and the pair is deleted at the relay so that it isn't left behind.
    EXPECT_EQ(bridge.state().stage, Stage::unpaired);
    EXPECT_EQ(bridge.lastError(), QStringLiteral("Lost the connection to the relay. Try pairing again."));
    EXPECT_FALSE(fixture.store->loadRecord());
    EXPECT_TRUE(LoopbackRelay::waitFor([&] { return deleted(fixture.relay, "mac-tok"); }));
}

TEST(MobileBridgePairing, AStoredPairingIsNotReplaced)
{
    PhoneBridgeFixture fixture;
    fixture.storePairing();
    MobileBridge& bridge = fixture.build();
    // The record was stored before build(), so the bridge already knows its phone when asked to
    // pair. The call leaves the state as it is and sends the relay no request; replacing a phone
    // takes an unpair() first.
    bridge.startPairing();
    EXPECT_EQ(bridge.state(), PhoneLinkState::paired(QStringLiteral("Test Phone")));
    EXPECT_TRUE(fixture.relay.requests().isEmpty());
}
