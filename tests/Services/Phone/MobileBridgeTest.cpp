// The phone bridge over the loopback relay: its state from the stored
// pairing, the socket's life (notices, close codes, the back-off), sealed
// frames both ways with their counters, and the log of what the phone did.
#include "Services/Codex/CodexDaemon.h"
#include "Services/Phone/MobileBridge.h"
#include "Support/AskFakeConnection.h"
#include "Support/CodexDaemonHarness.h"
#include "Support/PhoneBridgeFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pomarel;
using test::LoopbackRelay;
using test::PhoneBridgeFixture;
using namespace std::chrono_literals;

namespace {

const QString countersSentence = QStringLiteral(
    "Couldn't save the phone connection's state. Check the disk, then unpair and pair again if it goes on.");

RelayMessage getSnapshot()
{
    return RelayMessage::GetSnapshot {1700000000};
}

// A message whose JSON body takes exactly `bytes` bytes.
RelayMessage resultOfSize(qsizetype bytes)
{
    RelayMessage::ReplyResult result {QStringLiteral("r"), false, QString()};
    const qsizetype bare = RelayMessage(result).encoded()->size();
    result.error = QString(bytes - bare, QLatin1Char('x'));
    return result;
}

// The saved counter of one channel: seen from the phone, or sent to it.
std::optional<quint64> saved(PairingStore& store, bool seen)
{
    const std::optional<FrameCounters> counters = store.loadCounters();
    if (!counters)
        return std::nullopt;
    const auto& map = seen ? counters->seen : counters->sent;
    const auto found = map.find(quint8(seen ? FrameChannel::phoneToMac : FrameChannel::macToPhone));
    return found == map.end() ? 0 : found->second;
}

// The pushes the relay was asked to deliver.
qsizetype pushes(const LoopbackRelay& relay)
{
    return std::ranges::count_if(relay.requests(), [](const LoopbackRelay::Request& request) {
        return request.method == "POST" && request.target.endsWith("/push");
    });
}

std::optional<quint64> savedSeen(PairingStore& store)
{
    return saved(store, true);
}

std::optional<quint64> savedSent(PairingStore& store)
{
    return saved(store, false);
}

} // namespace

TEST(MobileBridge, StateComesFromTheStoredPairing)
{
    {
        PhoneBridgeFixture fixture;
        fixture.storePairing();
        MobileBridge& bridge = fixture.build();
        EXPECT_EQ(bridge.state(), PhoneLinkState::paired(QStringLiteral("Test Phone")));
        EXPECT_FALSE(bridge.lastError());
        fixture.ports.settings.setMobileRepliesEnabled(true);
        EXPECT_TRUE(bridge.offersAsks());
    }
    {
        PhoneBridgeFixture fixture;
        EXPECT_EQ(fixture.build().state().stage, PhoneLinkState::Stage::unpaired);
    }
    {
        PhoneBridgeFixture fixture;
        fixture.host.reset();
        EXPECT_EQ(fixture.build().state().stage, PhoneLinkState::Stage::unavailable);
    }
}

// Reading the pairing is a round trip to the keyring: the program's start
// does not wait for it. It is read once, when something first needs it.
TEST(MobileBridge, ThePairingIsReadWhenFirstNeededNotWhenTheBridgeIsMade)
{
    PhoneBridgeFixture fixture;
    fixture.awaitPairing = false;
    MobileBridge& bridge = fixture.build();
    fixture.storePairing();
    QSignalSpy changed(&bridge, &MobileBridge::stateChanged);
    bridge.state(); // the first look reads it, off the main thread
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return bridge.isPairingLoaded(); }));
    EXPECT_EQ(bridge.state(), PhoneLinkState::paired(QStringLiteral("Test Phone")));
    EXPECT_EQ(changed.size(), 1) << "told once, when it is in";
    fixture.store->wipe();
    EXPECT_EQ(bridge.state(), PhoneLinkState::paired(QStringLiteral("Test Phone")));

    PhoneBridgeFixture started;
    started.awaitPairing = false;
    MobileBridge& second = started.build();
    started.storePairing();
    second.start();
    EXPECT_TRUE(LoopbackRelay::waitFor([&] { return second.isConnected(); }));
}

TEST(MobileBridge, ScreenDialogsAreReadBetweenStartAndStop)
{
    PhoneBridgeFixture fixture;
    fixture.storePairing();
    fixture.ports.settings.setMobileRepliesEnabled(true);
    MobileBridge& bridge = fixture.build();
    EXPECT_FALSE(bridge.terminalAsks().isRunning());
    bridge.start();
    EXPECT_TRUE(bridge.terminalAsks().isRunning());
    // A wait notice of an agent no longer listed looks at nothing.
    const AgentController::Member gone {4242, 1700000000};
    bridge.forward({gone, AgentEventKind::input, QStringLiteral("Waiting"), QString()});
    EXPECT_FALSE(bridge.terminalAsks().isLooking(gone));
    EXPECT_FALSE(bridge.currentAsk(gone));
    bridge.stop();
    EXPECT_FALSE(bridge.terminalAsks().isRunning());
}

TEST(MobileBridge, APairingWithoutItsCountersStaysOffline)
{
    // Counting again from a guess could repeat a nonce the phone already saw.
    PhoneBridgeFixture fixture;
    fixture.storePairing(std::nullopt);
    fixture.ports.settings.setMobileRepliesEnabled(true);
    MobileBridge& bridge = fixture.build();
    EXPECT_EQ(bridge.state(), PhoneLinkState::paired(QStringLiteral("Test Phone")));
    // Said plainly: the pairing has to be made again; the disk is not to blame.
    EXPECT_EQ(bridge.lastError(),
        QStringLiteral("This computer lost the phone connection's saved state, so the phone can't be used safely "
                       "until it is paired again. Choose Pair Again to pair it anew."));
    EXPECT_TRUE(bridge.needsPairingAgain());
    EXPECT_FALSE(bridge.offersAsks());
    bridge.start();
    EXPECT_FALSE(bridge.isConnected());
    bridge.handleFrame(fixture.phoneFrame(getSnapshot()));
    EXPECT_TRUE(fixture.served.isEmpty());
    EXPECT_FALSE(fixture.store->loadCounters());

    // Pairing again in one step: the old pair goes at the relay, the stored
    // pairing is wiped and a new code is shown.
    fixture.relay.respond("DELETE", "/v1/pairs/pair_7", {204, "", ""});
    fixture.relay.respond("POST", "/v1/pairs", {201, "application/json",
        R"({"pairId":"pair_9","macToken":"mac-tok","claimToken":"claim-tok"})"});
    bridge.pairAgain();
    EXPECT_FALSE(bridge.needsPairingAgain());
    EXPECT_TRUE(LoopbackRelay::waitFor([&] { return !fixture.store->loadRecord(); }));
    EXPECT_TRUE(LoopbackRelay::waitFor([&] { return bridge.state().stage == PhoneLinkState::Stage::showingCode; }));
    EXPECT_EQ(bridge.lastError(), std::nullopt);
    QStringList calls;
    for (const LoopbackRelay::Request& request : fixture.relay.requests())
        calls.append(QString::fromLatin1(request.method + ' ' + request.target));
    EXPECT_TRUE(calls.contains(QStringLiteral("DELETE /v1/pairs/pair_7"))) << calls.join(u", ").toStdString();
    EXPECT_TRUE(calls.contains(QStringLiteral("POST /v1/pairs"))) << calls.join(u", ").toStdString();
}

TEST(MobileBridge, ConnectsWithThePairsTokenAndFollowsTheRelaysNotices)
{
    PhoneBridgeFixture fixture;
    fixture.storePairing();
    MobileBridge& bridge = fixture.connected();
    ASSERT_TRUE(fixture.relay.socket());
    const LoopbackRelay::Request& upgrade = fixture.relay.socket()->upgrade;
    EXPECT_EQ(upgrade.target, "/v1/pairs/pair_7/ws?role=mac");
    EXPECT_TRUE(upgrade.header("sec-websocket-protocol").contains("mac-token"));

    QWebSocket* socket = fixture.relay.socket()->socket;
    QSignalSpy conversationEnds(&bridge, &MobileBridge::conversationEnded);
    socket->sendTextMessage(QStringLiteral(R"({"relay":"peer","online":true})"));
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return bridge.phoneOnline(); }));
    EXPECT_EQ(conversationEnds.count(), 0);
    // A change of the switches brings an online phone a fresh snapshot.
    bridge.settingsChanged();
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !fixture.relay.socket()->binary.isEmpty(); }));
    EXPECT_EQ(RelayMessage::decode(fixture.received().value(0)->plaintext)->kind(), RelayMessage::Kind::snapshot);
    // A "peer" notice without "online" means offline, and ends the conversation.
    socket->sendTextMessage(QStringLiteral(R"({"relay":"peer"})"));
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !bridge.phoneOnline(); }));
    EXPECT_EQ(conversationEnds.count(), 1);
    socket->sendTextMessage(QStringLiteral(R"({"relay":"phone_unreachable"})"));
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return bridge.lastError().has_value(); }));
    EXPECT_EQ(*bridge.lastError(),
        QStringLiteral("The phone stopped accepting notifications. Open the Pomarel app on it."));
    bridge.stop();
    EXPECT_EQ(conversationEnds.count(), 2);
}

TEST(MobileBridge, CloseCodes)
{
    struct Case {
        int code;
        bool reconnects;
    };
    for (const Case& c : {Case {4001, true}, Case {1006, true}, Case {4000, false}, Case {4004, false}}) {
        SCOPED_TRACE(c.code);
        PhoneBridgeFixture fixture;
        fixture.storePairing();
        MobileBridge& bridge = fixture.connected();
        fixture.relay.socket()->socket->sendTextMessage(QStringLiteral(R"({"relay":"peer","online":true})"));
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return bridge.phoneOnline(); }));
        QSignalSpy conversationEnds(&bridge, &MobileBridge::conversationEnded);
        fixture.relay.socket()->socket->close(QWebSocketProtocol::CloseCode(c.code));
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !bridge.isConnected() || fixture.relay.sockets().size() > 1; }));
        EXPECT_FALSE(bridge.phoneOnline());
        EXPECT_GE(conversationEnds.count(), 1);
        if (c.reconnects) {
            EXPECT_TRUE(LoopbackRelay::waitFor([&] { return bridge.isConnected() && fixture.relay.sockets().size() == 2; }));
            EXPECT_EQ(bridge.reconnectDelay(), 2 * fixture.reconnectBase);
        } else {
            EXPECT_EQ(bridge.reconnectDelay(), fixture.reconnectBase); // nothing was scheduled
            EXPECT_EQ(fixture.relay.sockets().size(), 1);
        }
        // The relay cannot end a pairing: 4004 keeps the record, sends no
        // DELETE and asks the user.
        EXPECT_EQ(bridge.state(), PhoneLinkState::paired(QStringLiteral("Test Phone")));
        EXPECT_TRUE(fixture.store->loadRecord());
        for (const LoopbackRelay::Request& request : fixture.relay.requests())
            EXPECT_NE(request.method, "DELETE");
        if (c.code == 4004) {
            EXPECT_EQ(bridge.lastError(), QStringLiteral("The relay no longer knows this phone. Unpair it and pair again."));
        }
        // A wake connects again at once, whatever the code was.
        bridge.reconnectNow();
        EXPECT_EQ(bridge.reconnectDelay(), fixture.reconnectBase);
        EXPECT_TRUE(LoopbackRelay::waitFor([&] { return fixture.relay.socket()->socket->isValid() && bridge.isConnected(); }));
    }
}

TEST(MobileBridge, RefusedConnectsBackOffUntilAFrameFromThePhone)
{
    enum class Relay { gone, refuses, neverAnswers };
    for (const Relay relay : {Relay::gone, Relay::refuses, Relay::neverAnswers}) {
        const bool portClosed = relay == Relay::gone;
        SCOPED_TRACE(portClosed                 ? "nobody listens"
                : relay == Relay::refuses ? "the relay refuses the socket"
                                          : "the relay takes the connection and never answers the upgrade");
        PhoneBridgeFixture fixture;
        std::optional<QString> relayHost;
        if (portClosed) {
            LoopbackRelay gone;
            relayHost = gone.host();
        } else if (relay == Relay::refuses) {
            fixture.relay.refuseSockets = 503;
        } else {
            fixture.relay.silentSockets = true;
            fixture.socketOpening = std::chrono::milliseconds(100);
        }
        fixture.storePairing(FrameCounters {}, relayHost);
        MobileBridge& bridge = fixture.build();
        bridge.start();
        // 20, 40, 80, 160 ms, then the cap.
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return bridge.reconnectDelay() == fixture.reconnectCap; }));
        EXPECT_FALSE(bridge.isConnected() && bridge.phoneOnline());
        if (!portClosed) {
            ASSERT_TRUE(LoopbackRelay::waitFor([&] { return fixture.relay.connectTimes().size() >= 5; }));
            const QList<qint64>& times = fixture.relay.connectTimes();
            // Each attempt waits at least its share of the back-off (timers
            // may fire a little early, never much).
            for (qsizetype i = 1; i < 5; ++i)
                EXPECT_GE(times[i] - times[i - 1], (fixture.reconnectBase.count() << (i - 1)) * 9 / 10) << i;
        }

        // A frame that opens and reads brings the wait back to the start.
        bridge.handleFrame(fixture.phoneFrame(getSnapshot()));
        EXPECT_EQ(bridge.reconnectDelay(), fixture.reconnectBase);
        bridge.stop();
    }
}

TEST(MobileBridge, FramesFromThePhone)
{
    PhoneBridgeFixture fixture;
    fixture.storePairing();
    MobileBridge& bridge = fixture.connected();

    // Through the relay: served, its counter kept and saved.
    fixture.relay.socket()->socket->sendBinaryMessage(fixture.phoneFrame(getSnapshot()));
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return fixture.served.size() == 1; }));
    EXPECT_EQ(savedSeen(*fixture.store), 1u);

    // A kind only this computer sends still counts as a good frame.
    RelayMessage::ReplyResult macOnly {QStringLiteral("x"), true, std::nullopt};
    bridge.handleFrame(fixture.phoneFrame(RelayMessage(macOnly)));
    EXPECT_EQ(savedSeen(*fixture.store), 2u);
    EXPECT_EQ(fixture.served.size(), 1);

    const QByteArray good = fixture.phoneFrame(getSnapshot());
    QByteArray flipped = good;
    flipped[flipped.size() - 1] = char(flipped.back() ^ 1);
    const std::optional<PairKeys> otherKeys = PairKeys::fromRaw(QByteArray(PairKeys::rawSize, 'k'));
    struct Bad {
        const char* what;
        QByteArray frame;
    };
    const Bad bad[] = {
        {"flipped", flipped},
        {"replayed", fixture.phoneFrame(getSnapshot().encoded().value(), 2)},
        {"another channel", fixture.phoneFrame(getSnapshot().encoded().value(), 9, FrameChannel::macToPhone)},
        {"another key", fixture.phoneFrame(getSnapshot().encoded().value(), 9, FrameChannel::phoneToMac, &*otherKeys)},
        {"another pair's", FrameCodec::seal(getSnapshot().encoded().value(), FrameChannel::phoneToMac, 9,
                               fixture.record->keys, QStringLiteral("pair_8"))
                               .value_or(QByteArray())},
        {"unreadable", fixture.phoneFrame(QByteArray("not a message"), 9)},
        {"no kind", fixture.phoneFrame(QByteArray(R"({"type":"nonsense"})"), 9)},
        {"empty", QByteArray()},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        bridge.handleFrame(b.frame);
        EXPECT_EQ(fixture.served.size(), 1);
        EXPECT_EQ(savedSeen(*fixture.store), 2u);
    }
    // The authentic frame after all that still goes through: counter 3 was
    // never taken by the unreadable one.
    bridge.handleFrame(good);
    EXPECT_EQ(fixture.served.size(), 2);
    EXPECT_EQ(savedSeen(*fixture.store), 3u);
}

TEST(MobileBridge, EachRequestReachesTheOneHandlerOfItsKind)
{
    PhoneBridgeFixture fixture;
    fixture.storePairing();
    MobileBridge& bridge = fixture.build();
    PhoneRequests& requests = bridge.requests();
    QList<RelayMessage::Kind> snapshots;
    QList<RelayMessage::Kind> stops;
    EXPECT_TRUE(requests.route(RelayMessage::Kind::getSnapshot,
        [&](const RelayMessage& message) { snapshots.append(message.kind()); }));
    EXPECT_TRUE(requests.route(RelayMessage::Kind::stop, [&](const RelayMessage& message) {
        stops.append(message.kind());
        // The frame's counter is kept before its handler runs.
        EXPECT_EQ(savedSeen(*fixture.store), fixture.phoneCounter);
    }));
    // One handler per kind, and none for what only this computer sends.
    EXPECT_FALSE(requests.route(RelayMessage::Kind::getSnapshot, [](const RelayMessage&) { ADD_FAILURE(); }));
    EXPECT_FALSE(requests.route(RelayMessage::Kind::snapshot, [](const RelayMessage&) { ADD_FAILURE(); }));
    EXPECT_FALSE(requests.isRouted(RelayMessage::Kind::snapshot));

    bridge.handleFrame(fixture.phoneFrame(getSnapshot()));
    bridge.handleFrame(fixture.phoneFrame(RelayMessage(RelayMessage::Stop {
        QStringLiteral("s1"), QStringLiteral("AAAAAAAAAAAAAAAA"), 1700000000})));
    bridge.handleFrame(fixture.phoneFrame(RelayMessage(RelayMessage::Unsubscribe {1700000000})));
    bridge.handleFrame(fixture.phoneFrame(RelayMessage(RelayMessage::ReplyResult {QStringLiteral("x"), true, {}})));
    EXPECT_EQ(snapshots, QList {RelayMessage::Kind::getSnapshot});
    EXPECT_EQ(stops, QList {RelayMessage::Kind::stop});
    // A request nobody answers is dropped through `unrouted`; a kind only
    // this computer sends reaches no one.
    ASSERT_EQ(fixture.served.size(), 1);
    EXPECT_EQ(fixture.served[0].kind(), RelayMessage::Kind::unsubscribe);
    EXPECT_EQ(savedSeen(*fixture.store), 4u);
}

TEST(MobileBridge, AFailedSaveOfTheSeenCounterIsShownAndRetried)
{
    PhoneBridgeFixture fixture;
    fixture.storePairing();
    MobileBridge& bridge = fixture.build();
    // The pairing and its counters are read before the folder goes.
    ASSERT_EQ(bridge.state().stage, PhoneLinkState::Stage::paired);
    fixture.blockCountersFolder(true);
    bridge.handleFrame(fixture.phoneFrame(getSnapshot()));
    EXPECT_EQ(fixture.served.size(), 1); // the request is served all the same
    EXPECT_EQ(bridge.lastError(), countersSentence);
    EXPECT_NE(savedSeen(*fixture.store), 1u);
    fixture.blockCountersFolder(false);
    EXPECT_TRUE(LoopbackRelay::waitFor([&] { return savedSeen(*fixture.store) == 1u; }));
}

TEST(MobileBridge, SealedFramesGoInOrderWithinTheFrameSize)
{
    PhoneBridgeFixture fixture;
    fixture.storePairing();
    MobileBridge& bridge = fixture.connected();
    bridge.send(getSnapshot());
    bridge.send(resultOfSize(RelayMessage::socketBudget));
    bridge.send(resultOfSize(RelayMessage::socketBudget + 1)); // dropped
    bridge.send(RelayMessage::ReplyResult {QStringLiteral("last"), true, std::nullopt});
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return fixture.relay.socket()->binary.size() >= 3; }));
    const auto frames = fixture.received();
    ASSERT_EQ(frames.size(), 3);
    for (qsizetype i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(frames[i]);
        EXPECT_EQ(frames[i]->counter, quint64(i + 1));
    }
    EXPECT_EQ(frames[0]->plaintext, getSnapshot().encoded());
    EXPECT_EQ(frames[1]->plaintext.size(), RelayMessage::socketBudget);
    EXPECT_EQ(RelayMessage::decode(frames[2]->plaintext)->get<RelayMessage::ReplyResult>()->requestId, u"last");
    EXPECT_EQ(fixture.relay.socket()->binary[1].size(), 16384);
    EXPECT_FALSE(bridge.lastError());
}

TEST(MobileBridge, CountersAreReservedBeforeUse)
{
    PhoneBridgeFixture fixture;
    FrameCounters saved;
    saved.sent[quint8(FrameChannel::macToPhone)] = 512;
    fixture.storePairing(saved);
    MobileBridge& bridge = fixture.connected();

    // After a restart counting goes on above the saved reservation, which
    // covers the reserving frame and the 255 after it.
    bridge.send(getSnapshot());
    EXPECT_EQ(savedSent(*fixture.store), 768u);
    for (int i = 0; i < 255; ++i)
        bridge.send(getSnapshot());
    EXPECT_EQ(savedSent(*fixture.store), 768u);
    bridge.send(getSnapshot()); // the 257th, once its block is marked in the keyring
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return fixture.relay.socket()->binary.size() == 257; }));
    EXPECT_EQ(savedSent(*fixture.store), 1024u);
    const auto frames = fixture.received();
    EXPECT_EQ(frames.front()->counter, 513u);
    EXPECT_EQ(frames.back()->counter, 769u);
}

TEST(MobileBridge, AnUnwritableCountersFolderDropsTheMessageAndTheNextSendRetries)
{
    PhoneBridgeFixture fixture;
    fixture.storePairing();
    MobileBridge& bridge = fixture.connected();
    fixture.blockCountersFolder(true);
    bridge.send(getSnapshot());
    EXPECT_EQ(bridge.lastError(), countersSentence);
    fixture.blockCountersFolder(false);
    bridge.send(RelayMessage::ReplyResult {QStringLiteral("after"), true, std::nullopt});
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !fixture.relay.socket()->binary.isEmpty(); }));
    const auto frames = fixture.received();
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0]->counter, 1u);
    EXPECT_EQ(savedSent(*fixture.store), 256u);
}

TEST(MobileBridge, NothingGoesOutWhileDisconnectedOrUnpaired)
{
    PhoneBridgeFixture fixture;
    fixture.storePairing();
    MobileBridge& bridge = fixture.build();
    bridge.send(getSnapshot()); // not connected: no counter is used
    EXPECT_EQ(savedSent(*fixture.store), 0u);
    PhoneBridgeFixture unpaired;
    unpaired.build().send(getSnapshot());
    EXPECT_FALSE(unpaired.store->loadCounters());
}

TEST(MobileBridge, PhoneIds)
{
    HandleMap<ProcessKey> ids;
    const ProcessKey a {10, 100};
    const ProcessKey b {11, 100};
    const QString first = ids.id(a);
    EXPECT_EQ(first.size(), 16);
    for (const QString& id : {first, ids.id(b)}) {
        EXPECT_FALSE(id.contains(QLatin1Char('+')) || id.contains(QLatin1Char('/')) || id.contains(QLatin1Char('=')));
        for (const QChar c : id)
            EXPECT_TRUE(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')) << id.toStdString();
    }
    EXPECT_EQ(ids.id(a), first);
    EXPECT_NE(ids.id(b), first);
    EXPECT_EQ(ids.key(first), a);
    EXPECT_FALSE(ids.key(QString()));
    EXPECT_FALSE(ids.key(QStringLiteral("AAAAAAAAAAAAAAAA")));
    ids.prune({b});
    EXPECT_FALSE(ids.key(first));
    EXPECT_NE(ids.id(a), first);
    EXPECT_EQ(ids.size(), 2);
}

TEST(MobileBridge, TheThreeGatesSpacingAndCaps)
{
    PhoneBridgeFixture fixture;
    MobileBridge& bridge = fixture.build();
    struct Case {
        const char* what;
        RequestGate* gate;
        double spacing;
        int perMinute;
    };
    const Case cases[] = {
        {"replies", &bridge.replyValidator().gate, 5, 10},
        {"stops", &bridge.stopValidator().gate, 5, 10},
        {"answers", &bridge.answerGate(), 1, 30},
    };
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RequestGate& gate = *c.gate;
        const auto at = [&](double seconds) { return start.addMSecs(qint64(seconds * 1000)); };
        // Spacing per target.
        EXPECT_FALSE(gate.count(QStringLiteral("a"), at(0)));
        EXPECT_EQ(gate.count(QStringLiteral("a"), at(c.spacing - 0.5)), RequestGate::Refusal::rateLimited);
        EXPECT_FALSE(gate.count(QStringLiteral("b"), at(c.spacing - 0.5)));
        EXPECT_FALSE(gate.count(QStringLiteral("a"), at(c.spacing)));
        // The minute's cap, whatever the target.
        for (int i = 3; i < c.perMinute; ++i)
            EXPECT_FALSE(gate.count(QStringLiteral("t%1").arg(i), at(c.spacing + 0.01 * i)));
        EXPECT_EQ(gate.count(QStringLiteral("fresh"), at(c.spacing + 1)), RequestGate::Refusal::rateLimited);
        EXPECT_FALSE(gate.count(QStringLiteral("fresh"), at(61)));
        // A repeat within its window, even after 100 other ids.
        EXPECT_FALSE(gate.admit(QStringLiteral("r0"), start.toSecsSinceEpoch(), at(0)));
        for (int i = 1; i <= 100; ++i)
            EXPECT_FALSE(gate.admit(QStringLiteral("r%1").arg(i), start.toSecsSinceEpoch() + 1, at(1)));
        EXPECT_EQ(gate.admit(QStringLiteral("r0"), start.toSecsSinceEpoch(), at(2)), RequestGate::Refusal::duplicate);
        EXPECT_EQ(gate.admit(QStringLiteral("old"), start.toSecsSinceEpoch() - 61, at(0)), RequestGate::Refusal::stale);
        EXPECT_FALSE(gate.admit(QStringLiteral("near"), start.toSecsSinceEpoch() - 59, at(0)));
    }
}

TEST(MobileBridge, RefusalsAreLoggedEachAndAlertedOncePerAgentInFiveSeconds)
{
    PhoneBridgeFixture fixture;
    MobileBridge& bridge = fixture.build();
    QList<UserAlert> alerts;
    bridge.postAlert = [&alerts](const UserAlert& alert) { alerts.append(alert); };
    AgentRow one;
    one.pid = 10;
    one.startSec = 100;
    one.edit().cwd = QStringLiteral("/work/api");
    AgentRow two = one;
    two.pid = 11;
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    bridge.noteRefusal(one, t0);
    bridge.noteRefusal(one, t0.addSecs(2));
    bridge.noteRefusal(one, t0.addMSecs(4999));
    bridge.noteRefusal(two, t0.addSecs(3));
    bridge.noteRefusal(one, t0.addSecs(5));
    EXPECT_EQ(bridge.replyLog().size(), 5);
    EXPECT_EQ(bridge.replyLog().front().at, t0.addSecs(5));
    EXPECT_EQ(bridge.replyLog().front().text, u"Refused");
    EXPECT_TRUE(bridge.replyLog().front().error->endsWith(u"Answer it on this computer."));
    ASSERT_EQ(alerts.size(), 3);
    EXPECT_EQ(alerts[0].title, QStringLiteral("A phone tried to answer %1 — refused").arg(one.label()));
    EXPECT_EQ(alerts[0].agent, one.member());
    EXPECT_EQ(alerts[1].agent, two.member());
    EXPECT_FALSE(alerts[0].resumable || alerts[0].opensHistory);
}

TEST(MobileBridge, TheLogKeepsTheNewestFiftyAndPromptsAreCut)
{
    PhoneBridgeFixture fixture;
    MobileBridge& bridge = fixture.build();
    QList<UserAlert> alerts;
    bridge.postAlert = [&alerts](const UserAlert& alert) { alerts.append(alert); };
    for (int i = 0; i < 50; ++i)
        bridge.log({QUuid::createUuid(), QDateTime(), QStringLiteral("agent"), QString::number(i), std::nullopt});
    const QString whole(120, QLatin1Char('w'));
    bridge.record(QStringLiteral("api"), whole, std::nullopt);
    ASSERT_EQ(bridge.replyLog().size(), 50);
    EXPECT_EQ(bridge.replyLog().front().text, whole);
    EXPECT_EQ(bridge.replyLog().back().text, u"1"); // "0" went
    EXPECT_EQ(alerts.back().title, u"Phone sent a prompt to api");
    EXPECT_EQ(alerts.back().body, whole);

    bridge.record(QStringLiteral("api"), whole + QLatin1Char('x'), PromptBlock::busy);
    const QString cut = QString(119, QLatin1Char('w')) + QChar(0x2026);
    EXPECT_EQ(bridge.replyLog().front().text, cut);
    EXPECT_EQ(bridge.replyLog().front().error, explanation(PromptBlock::busy));
    EXPECT_EQ(alerts.back().title, u"Phone prompt to api failed");
    EXPECT_EQ(alerts.back().body, explanation(PromptBlock::busy) + QLatin1Char('\n') + cut);
    EXPECT_FALSE(alerts.back().agent);
}

TEST(MobileBridge, HeldAsksReachThePhoneAndGoBackWhenItMayNotAnswer)
{
    PhoneBridgeFixture fixture;
    fixture.tune = [](MobileBridge::Environment& environment) {
        environment.asks.sessions = [](const QString& id) {
            ClaudeSession session;
            session.pid = 500;
            session.sessionId = id;
            session.kind = QStringLiteral("interactive");
            session.version = QStringLiteral("2.1.300");
            return QList {session};
        };
        environment.asks.descends = [](qint32 a, qint32 b) { return a == 501 && b == 500; };
    };
    AgentRow row;
    row.pid = 500;
    row.startSec = 100;
    row.kind = AgentKind::claude;
    row.edit().cwd = QStringLiteral("/work/app");
    fixture.ports.monitor->setAgents({row});
    fixture.storePairing();
    fixture.ports.settings.setMobileRepliesEnabled(true);
    MobileBridge& bridge = fixture.build();
    QSignalSpy applied(&bridge, &MobileBridge::settingsApplied);

    const auto hold = [&] {
        auto connection = std::make_shared<test::AskFakeConnection>();
        std::optional<HookRequest> request = HookRequest::from(*JSONValue::parse(
            R"({"hook_event_name":"PermissionRequest","session_id":"s1","tool_name":"Bash","tool_input":{"command":"ls"},)"
            R"("transcript_path":"/tmp/t.jsonl","cwd":"/work/app"})"));
        request->caller = 501;
        bridge.receiveAsk(*request, connection);
        EXPECT_TRUE(LoopbackRelay::waitFor([&] { return !bridge.hookAsks().held().isEmpty(); }));
        return connection;
    };
    struct Case {
        const char* what;
        std::function<void()> release;
    };
    const Case cases[] = {
        {"answering from the phone switched off",
            [&] {
                fixture.ports.settings.setMobileRepliesEnabled(false);
                bridge.settingsChanged();
            }},
        {"the phone unpaired", [&] { bridge.unpair(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture.ports.settings.setMobileRepliesEnabled(true);
        const qsizetype pushed = pushes(fixture.relay);
        const auto connection = hold();
        // The new ask is pushed to the phone.
        EXPECT_TRUE(LoopbackRelay::waitFor([&] { return pushes(fixture.relay) == pushed + 1; }));
        ASSERT_TRUE(bridge.currentAsk(row.member()));
        EXPECT_EQ(bridge.currentAsk(row.member())->summary, u"ls");

        c.release();
        // Closed without a word: the agent asks in its terminal again.
        EXPECT_TRUE(LoopbackRelay::waitFor([&] { return connection->replies.size() == 1; }));
        EXPECT_EQ(connection->replies.value(0), std::nullopt);
        EXPECT_TRUE(bridge.hookAsks().held().isEmpty());
        EXPECT_FALSE(bridge.currentAsk(row.member()));
    }
    EXPECT_EQ(applied.count(), 1);
    EXPECT_FALSE(bridge.phoneOnline());
    // The wipe follows on the keyring's thread.
    EXPECT_TRUE(LoopbackRelay::waitFor([&] { return !fixture.store->loadRecord(); }));
}

namespace {

class MobileBridgeCodex : public test::CodexDaemonHarness {};

} // namespace

TEST_F(MobileBridgeCodex, ItsAsksAreHeldWhileThePhoneMayAnswerAndReleasedOnUnpair)
{
    PhoneBridgeFixture fixture;
    fixture.storePairing();
    MobileBridge& bridge = fixture.build();
    connected();
    bridge.attach(*daemon);
    const ProcessKey agent = rows.first().member();
    const auto ask = [&](const char* id) {
        server.serverRequest(JSONValue(QString::fromLatin1(id)), QStringLiteral("item/commandExecution/requestApproval"),
            JSONValue::Object {{"threadId", "t"}, {"command", "ls"},
                {"availableDecisions", JSONValue::Array {"accept", "decline"}}});
        settle();
    };
    started(QStringLiteral("t"), QStringLiteral("active"));
    waits(QStringLiteral("t"));

    // Answering from the phone is off: the terminal keeps it.
    ask("req-1");
    ASSERT_TRUE(LoopbackRelay::waitFor([&] {
        return lines().contains(QStringLiteral(
            "Codex's item/commandExecution/requestApproval is left to the terminal: no phone may answer"));
    }));
    EXPECT_TRUE(daemon->held().empty());
    fixture.ports.settings.setMobileRepliesEnabled(true);
    ask("req-2");
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !daemon->held().empty(); }));
    EXPECT_EQ(daemon->held().size(), 1u);
    EXPECT_EQ(bridge.currentAsk(agent), daemon->current(agent));
    // Pushed to the phone as any held ask: one push, for the held one.
    EXPECT_TRUE(LoopbackRelay::waitFor([&] { return pushes(fixture.relay) == 1; }));

    bridge.unpair();
    EXPECT_TRUE(daemon->held().empty());
    EXPECT_FALSE(bridge.currentAsk(agent));
    EXPECT_EQ(pushes(fixture.relay), 1);
}

// The child of the next test: a start with a stored pairing whose relay is
// reached over TLS before anything of this program's own cryptography ran,
// then the first seal. At its very end it says whether OpenSSL was cleaned
// up at exit (exit code 3), which races with the threads still ending.
TEST(MobileBridge, TlsBeforeTheFirstSealChild)
{
    if (!qEnvironmentVariableIsSet("POMAREL_TEST_TLS_FIRST"))
        GTEST_SKIP() << "Run by MobileBridge.OpenSslHasNoCleanUpAtExitWhenTlsComesFirst";
    // Registered before OpenSSL can register its own, so it runs after it.
    std::atexit([] {
        void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
        if (!library)
            return;
        using SetUp = int (*)(uint64_t, const void*);
        const auto setUp = reinterpret_cast<SetUp>(dlsym(library, "OPENSSL_init_crypto"));
        // Once cleaned up, OpenSSL refuses to be set up again. Asked for its
        // base only (a flag it keeps to itself), it says so without raising
        // an error, which would need the state its clean-up freed.
        constexpr uint64_t baseOnly = 0x00040000L;
        if (setUp && setUp(baseOnly, nullptr) != 1)
            _exit(3);
    });

    // A relay that takes the connection and reads the TLS client's hello,
    // named by this computer's name: a relay on a loopback address is spoken
    // to without TLS.
    QTcpServer relay;
    ASSERT_TRUE(relay.listen(QHostAddress::Any));
    bool hello = false;
    QObject::connect(&relay, &QTcpServer::newConnection, &relay, [&relay, &hello] {
        while (QTcpSocket* socket = relay.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &hello] {
                hello = hello || socket->readAll().startsWith('\x16'); // a TLS handshake record
            });
        }
    });

    PhoneBridgeFixture fixture;
    QByteArray raw(PairKeys::rawSize, '\x07');
    fixture.record = PairedPhone::withFirstMarks({QStringLiteral("pair_7"),
        QStringLiteral("%1:%2").arg(QHostInfo::localHostName()).arg(relay.serverPort()), QStringLiteral("mac-token"),
        *PairKeys::fromRaw(raw),
        QStringLiteral("Test Phone"), QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC), {}, {}});
    ASSERT_TRUE(fixture.store->saveRecord(*fixture.record));
    ASSERT_TRUE(fixture.store->saveCounters(FrameCounters {}));
    MobileBridge& bridge = fixture.build();
    bridge.start();
    ASSERT_TRUE(LoopbackRelay::waitFor([&hello] { return hello; }, 60000));

    std::optional<PairedPhone> paired = PairedPhone::load(*fixture.store);
    ASSERT_TRUE(paired);
    paired->marked(*paired->markWanted());
    EXPECT_TRUE(std::holds_alternative<QByteArray>(paired->seal(FrameChannel::push, "first")));
}

TEST(MobileBridge, OpenSslHasNoCleanUpAtExitWhenTlsComesFirst)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("POMAREL_TEST_TLS_FIRST"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=MobileBridge.TlsBeforeTheFirstSealChild")});
    ASSERT_TRUE(child.waitForFinished(150000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << "3: OpenSSL was cleaned up at exit";
}

// A phone frame taken once is never taken again, whatever the counters file
// says after a restart: here it was put back from a copy made after the
// phone's first frame, so it says only that one was taken. After a stop the
// phone's next frame is taken at once; after a crash the phone's mark
// decides, a window above the last frame taken.
TEST(MobileBridge, APhoneFrameIsNotTakenAgainAfterTheCountersFileIsPutBack)
{
    struct Case {
        const char* name;
        bool stopped;
        quint64 next; // the phone's next counter that is taken
    };
    for (const Case& c : {Case {"after a stop", true, 4}, Case {"after a crash", false, 65}}) {
        PhoneBridgeFixture fixture;
        fixture.storePairing();
        fixture.connected();
        QList<QByteArray> sent;
        const auto phoneSends = [&fixture, &sent](double ts, std::optional<quint64> counter = std::nullopt) {
            sent.append(fixture.phoneFrame(RelayMessage(RelayMessage::GetSnapshot {ts}).encoded().value(), counter));
            fixture.relay.socket()->socket->sendBinaryMessage(sent.last());
        };
        phoneSends(1);
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return fixture.served.size() == 1; })) << c.name;
        const QString backup = fixture.ports.home.file(QStringLiteral("backup.json"));
        ASSERT_TRUE(QFile::copy(fixture.countersPath(), backup)) << c.name;
        phoneSends(2);
        phoneSends(3);
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return fixture.served.size() == 3; })) << c.name;
        if (c.stopped) {
            fixture.bridge->stop();
            // The stop's keyring write lands before the program ends.
            ASSERT_TRUE(LoopbackRelay::waitFor([&] {
                return fixture.store->loadRecord()->seen == std::map<quint8, quint64> {{1, 3}};
            })) << c.name;
        }

        ASSERT_TRUE(QFile::remove(fixture.countersPath()) && QFile::copy(backup, fixture.countersPath())) << c.name;
        const qsizetype sockets = fixture.relay.sockets().size();
        MobileBridge& bridge = fixture.restart(c.stopped);
        bridge.start();
        ASSERT_TRUE(LoopbackRelay::waitFor([&] {
            return fixture.relay.sockets().size() > sockets && fixture.relay.socket()->socket->isValid();
        })) << c.name;
        // The relay plays the phone's frames again, then the phone goes on.
        for (const QByteArray& frame : QList<QByteArray>(sent))
            fixture.relay.socket()->socket->sendBinaryMessage(frame);
        phoneSends(4, c.next);
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return fixture.served.size() == 4; })) << c.name;
        EXPECT_EQ(fixture.served.last(), RelayMessage(RelayMessage::GetSnapshot {4})) << c.name;
        phoneSends(5);
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return fixture.served.size() == 5; })) << c.name;
        EXPECT_EQ(fixture.served.last(), RelayMessage(RelayMessage::GetSnapshot {5})) << c.name;
    }
}

// The keyring, which may keep its caller waiting, is never written on the
// main thread: while it hangs, the frames of the block in use go out, the
// next ones wait for their block to be marked and then go in order.
TEST(MobileBridge, SealingNeverWaitsForTheKeyring)
{
    PhoneBridgeFixture fixture;
    fixture.recordGate = std::make_shared<test::RecordGate>();
    fixture.storePairing();
    fixture.connected();
    // The marks a start writes are in before the keyring hangs.
    ASSERT_TRUE(LoopbackRelay::waitFor([&] {
        return fixture.store->loadRecord()->reserved == std::map<quint8, quint64> {{0, 256}, {2, 256}};
    }));
    fixture.recordGate->close();
    for (int message = 0; message < 300; ++message)
        fixture.bridge->send(resultOfSize(64));
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return fixture.relay.socket()->binary.size() >= 256; }));
    // The phone's frames are taken meanwhile.
    fixture.phoneSends(getSnapshot());
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return fixture.served.size() == 1; }));
    EXPECT_EQ(fixture.relay.socket()->binary.size(), 256);
    EXPECT_EQ(fixture.recordGate->mainThreadWrites(), 0);
    EXPECT_GE(fixture.recordGate->writes(), 1);

    fixture.recordGate->open();
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return fixture.relay.socket()->binary.size() == 300; }));
    const QList<std::optional<PhoneBridgeFixture::Received>> received = fixture.received();
    for (qsizetype at = 0; at < received.size(); ++at) {
        ASSERT_TRUE(received[at]) << at;
        EXPECT_EQ(received[at]->counter, quint64(at + 1));
    }
    EXPECT_EQ(fixture.recordGate->mainThreadWrites(), 0);
    EXPECT_FALSE(fixture.bridge->lastError());
}

// A stop settles the phone's mark even while the keyring hangs on a write
// that raises it, and the program quits before that write comes back: the
// settled mark lands after it, and after the restart the phone's next frame
// is taken.
TEST(MobileBridge, AStopSettlesThePhonesMarkBehindAWriteUnderWay)
{
    PhoneBridgeFixture fixture;
    fixture.recordGate = std::make_shared<test::RecordGate>();
    fixture.storePairing();
    fixture.connected();
    fixture.recordGate->close();
    // The 33rd frame comes within half a window of the mark: its raise hangs.
    for (int frame = 1; frame <= 40; ++frame)
        fixture.phoneSends(getSnapshot());
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return fixture.served.size() == 40; }));
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return fixture.recordGate->writes() >= 1; }));

    // Stopped and gone (the program quits) while the write hangs; the
    // keyring answers later, and the program starts again.
    fixture.awaitPairing = false;
    MobileBridge& bridge = fixture.restart(true);
    fixture.recordGate->open();
    bridge.state();
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return bridge.isPairingLoaded(); }));
    EXPECT_EQ(bridge.record()->seen, (std::map<quint8, quint64> {{1, 40}})) << "the mark as it was read";
    const qsizetype sockets = fixture.relay.sockets().size();
    bridge.start();
    ASSERT_TRUE(LoopbackRelay::waitFor(
        [&] { return fixture.relay.sockets().size() > sockets && fixture.relay.socket()->socket->isValid(); }));
    fixture.phoneSends(getSnapshot());
    EXPECT_TRUE(LoopbackRelay::waitFor([&] { return fixture.served.size() == 41; }))
        << "the phone's 41st frame was refused";
    EXPECT_EQ(fixture.recordGate->mainThreadWrites(), 0);
}

// Nor is it read there: while the keyring keeps the read of the stored
// pairing waiting, the main thread goes on, no phone is known, nothing
// reaches the relay and a pairing asked for meanwhile waits; once the read
// is in, the stored pairing is shown, connected and kept.
TEST(MobileBridge, LoadingThePairingNeverWaitsForTheKeyring)
{
    PhoneBridgeFixture fixture;
    fixture.recordGate = std::make_shared<test::RecordGate>();
    fixture.storePairing();
    fixture.awaitPairing = false;
    fixture.recordGate->close();
    MobileBridge& bridge = fixture.build();
    QSignalSpy states(&bridge, &MobileBridge::stateChanged);
    bridge.start();
    bridge.startPairing();
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return fixture.recordGate->reads() >= 1; }));
    bool turned = false;
    QTimer::singleShot(10, [&turned] { turned = true; });
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return turned; }));
    EXPECT_EQ(fixture.recordGate->mainThreadReads(), 0);
    EXPECT_FALSE(bridge.isPairingLoaded());
    EXPECT_FALSE(bridge.record());
    EXPECT_NE(bridge.state().stage, PhoneLinkState::Stage::creating);
    EXPECT_TRUE(fixture.relay.requests().isEmpty());
    EXPECT_FALSE(fixture.relay.socket());

    fixture.recordGate->open();
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return bridge.isPairingLoaded(); }));
    EXPECT_EQ(bridge.state(), PhoneLinkState::paired(QStringLiteral("Test Phone")));
    EXPECT_FALSE(states.isEmpty());
    ASSERT_TRUE(LoopbackRelay::waitFor(
        [&] { return fixture.relay.socket() && fixture.relay.socket()->socket->isValid(); }));
    EXPECT_EQ(bridge.state(), PhoneLinkState::paired(QStringLiteral("Test Phone")))
        << "the stored pairing is not replaced by the one asked for while it was read";
    EXPECT_TRUE(fixture.relay.requests().isEmpty()) << "no pair made at the relay";
    EXPECT_EQ(fixture.recordGate->mainThreadReads(), 0);
}
