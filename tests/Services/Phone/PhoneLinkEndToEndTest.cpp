// The phone link end to end: this program on one side, the test phone (its
// own cryptography, in Python) on the other, the loopback relay between.
#include "Services/Phone/DefaultPairingStore.h"
#include "Services/Phone/NetworkRelayAPI.h"
#include "Services/Phone/PairedPhone.h"
#include "Shared/HandshakeMessage.h"
#include "Shared/PairingQR.h"
#include "Shared/RelayMessage.h"
#include "Support/LoopbackRelay.h"
#include "Support/TempHome.h"
#include "Support/TestPhone.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace pomarel;
using test::LoopbackRelay;

namespace {

// Runs the desktop's pairing, sealing and relay code against a test phone, with a loopback relay
// carrying the frames, and checks that a sender killed at an arbitrary moment repeats no counter.
// The relay's callbacks collect what arrives while the tests pump the event loop until a condition
// holds. The first test goes in strict order: create the pair, exchange hello and ack, save the
// record, then seal and open with the derived keys. The other two are a pair: one launches this
// same binary, filtered to the other, which floods the relay and shares only a counters file
// between runs.
KeychainItem memoryItem() { return {QStringLiteral("com.tesrok.pomarel.pairing.e2e"), QStringLiteral("default"), true}; }

// Waits up to 30 s with the event loop running. On timeout the expectation fails and a default T
// is returned, because calling result() on an unfinished future would block the thread that has to
// finish it.
template <typename T> T resultOf(QFuture<T> future)
{
    EXPECT_TRUE(LoopbackRelay::waitFor([&future] { return future.isFinished(); }, 30000));
    return future.isFinished() ? future.result() : T {};
}

// The frames the desktop received on its socket.
struct Inbox {
    QList<QByteArray> frames;
    // The callback captures this, so the inbox must outlive the connection using it; declaring it
    // first ensures that. Events other than frames are dropped.
    RelayAPI::OnEvent callback()
    {
        return [this](const RelayInbound& event) {
            if (const auto* frame = std::get_if<RelayInbound::Frame>(&event.event))
                frames.append(frame->bytes);
        };
    }
    // Takes the oldest frame, so the next call waits for a new one. On timeout the expectation
    // fails and an empty array is returned.
    QByteArray next()
    {
        EXPECT_TRUE(LoopbackRelay::waitFor([this] { return !frames.isEmpty(); }));
        return frames.isEmpty() ? QByteArray() : frames.takeFirst();
    }
};

} // namespace

TEST(PhoneLink, PairsAndCarriesSealedMessagesBothWays)
{
    const test::TempHome home;
    LoopbackRelay relay;
    relay.respond("POST", "/v1/pairs",
                  {201, "application/json", R"({"pairId":"pair_42","macToken":"mac-tok","claimToken":"claim&=?"})"});
    relay.respond("POST", "/v1/pairs/pair_42/push", {202, "", ""});
    NetworkRelayAPI api;
    test::TestPhone phone;

    // Pairing: create the pair, show the QR, read the phone's hello.
    const CreatedPair pair = std::get<CreatedPair>(resultOf(api.createPair(relay.host(), QStringLiteral("acct"))));
    Inbox inbox;
    const auto connection = api.connect(relay.host(), pair.pairId, pair.macToken, inbox.callback());
    // The socket is dereferenced below, so it has to exist and be open first.
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return relay.socket() && relay.socket()->socket->isValid(); }));
    LoopbackRelay::Socket& socket = *relay.socket();
    // Plays the network between relay and phone: each frame the desktop sends goes to the test
    // phone, and its JSON verdict is queued in texts for the assertions. Frames from another
    // socket are ignored.
    relay.onBinary = [&phone, &socket](LoopbackRelay::Socket& from, const QByteArray& frame) {
        if (&from == &socket)
            socket.texts.append(QString::fromUtf8(QJsonDocument(phone.receive(frame)).toJson(QJsonDocument::Compact)));
    };

    const auto mac = Crypto::X25519PrivateKey::generate();
    const auto secret = Crypto::randomSecret(32);
    ASSERT_TRUE(mac && secret);
    // The secret and the desktop's public key reach the phone through this code; the relay's
    // socket carries only the handshake that follows.
    const PairingQR qr {relay.host(), pair.pairId, pair.claimToken, mac->publicKey(), *secret};
    socket.socket->sendBinaryMessage(phone.scan(qr.string(), QStringLiteral("Pixel \u202Eevil")));

    const std::optional<QByteArray> payload = FrameCodec::openHandshake(inbox.next());
    ASSERT_TRUE(payload);
    const std::optional<HandshakeMessage> hello = HandshakeMessage::decode(*payload);
    ASSERT_TRUE(hello && hello->kind == HandshakeMessage::Kind::hello);
    // The phone sent a right-to-left override (U+202E) inside its name; the decoded name no longer
    // has it, so it can't reorder text where the name is shown.
    EXPECT_EQ(hello->name, QStringLiteral("Pixel evil"));
    // Both sides derive separately from the same inputs. The phone's public key goes in twice, for
    // the key agreement and again beside the desktop's own public key.
    const std::optional<PairKeys> keys = PairKeys::derive(*mac, hello->phonePublic, secret->view(), pair.pairId,
                                                          mac->publicKey(), hello->phonePublic);
    ASSERT_TRUE(keys);
    ASSERT_TRUE(keys->verify(hello->tag, PairKeys::phoneLabel));
    // The ack proves that the desktop holds the same keys. It is sent only after the phone's tag
    // was verified, and under the desktop's own label.
    ASSERT_TRUE(connection->send(FrameCodec::handshake(HandshakeMessage::ack(keys->tag(PairKeys::macLabel)).encoded())));
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !socket.texts.isEmpty(); }));
    EXPECT_EQ(socket.texts.takeFirst(), R"({"kind":"ack","verified":true})");

    // Confirmed: the record is kept and messages flow sealed.
    DefaultPairingStore store(memoryItem(), home.file(QStringLiteral(".local/share/Pomarel/mobile-counters.json")));
    const PairRecord record {pair.pairId, relay.host(), pair.macToken, *keys, hello->name, QDateTime::currentDateTimeUtc(), {}, {}};
    ASSERT_TRUE(store.saveRecord(record));
    PairedPhone paired(store, record);

    const RelayMessage result = RelayMessage::ReplyResult {QStringLiteral("r1"), true, std::nullopt};
    const auto sealed = paired.seal(FrameChannel::macToPhone, *result.encoded());
    ASSERT_TRUE(std::holds_alternative<QByteArray>(sealed));
    ASSERT_TRUE(connection->send(std::get<QByteArray>(sealed)));
    ASSERT_TRUE(LoopbackRelay::waitFor([&] { return !socket.texts.isEmpty(); }));
    const QJsonObject received = QJsonDocument::fromJson(socket.texts.takeFirst().toUtf8()).object();
    EXPECT_EQ(received["kind"].toString(), "message");
    EXPECT_EQ(received["channel"].toInt(), 0);
    // Counters start at 1: this is the first frame sealed for this pairing.
    EXPECT_EQ(received["counter"].toInt(), 1);
    EXPECT_EQ(received["text"].toString().toUtf8(), *result.encoded());

    const RelayMessage stop = RelayMessage::Stop {QStringLiteral("r2"), QStringLiteral("port-1"), 1765800000.5};
    // Kept in a variable because the same bytes are sent again below as a replay.
    const QByteArray fromPhone = phone.seal(QString::fromUtf8(*stop.encoded()));
    socket.socket->sendBinaryMessage(fromPhone);
    const auto opened = paired.open(inbox.next());
    ASSERT_TRUE(std::holds_alternative<PairedPhone::Opened>(opened));
    EXPECT_EQ(RelayMessage::decode(std::get<PairedPhone::Opened>(opened).frame.plaintext), stop);
    // Opening a frame and storing how far the phone has been seen are separate steps; the caller
    // has to do the second.
    EXPECT_TRUE(paired.keep(std::get<PairedPhone::Opened>(opened).lastSeen));

    // The relay plays the phone's frame again: refused.
    socket.socket->sendBinaryMessage(fromPhone);
    // If the replay opened, std::get would throw and the test would fail as well.
    EXPECT_EQ(std::get<FrameError>(paired.open(inbox.next())), FrameError::replayed);

    // A push goes through the relay's push endpoint and opens on the phone.
    RelayMessage::Event event;
    event.kind = QStringLiteral("waiting");
    event.id = QStringLiteral("a1");
    event.label = QStringLiteral("claude");
    event.ts = 1765800001;
    const QByteArray eventJson = *RelayMessage(event).encoded();
    const auto pushFrame = paired.seal(FrameChannel::push, eventJson);
    ASSERT_TRUE(std::holds_alternative<QByteArray>(pushFrame));
    // An empty optional means success here: push reports only an error.
    EXPECT_EQ(resultOf(api.push(relay.host(), record.pairID, record.macToken, std::get<QByteArray>(pushFrame))),
              std::nullopt);
    // A push does not travel over the socket, so the test hands the posted body to the phone
    // itself. It must be the latest request the relay got.
    const QJsonObject pushed = phone.receive(relay.requests().last().body);
    EXPECT_EQ(pushed["kind"].toString(), "message");
    EXPECT_EQ(pushed["channel"].toInt(), 2);
    EXPECT_EQ(pushed["text"].toString().toUtf8(), eventJson);
    // And the phone refuses it a second time.
    EXPECT_EQ(phone.receive(relay.requests().last().body)["reason"].toString(), "replayed");
}

// The child of the next test: seals frames with the counters in
// POMAREL_TEST_COUNTERS and sends them to the relay at POMAREL_TEST_RELAY
// as fast as it can, until it is killed.
TEST(PhoneLink, SealingChild)
{
    // In an ordinary run the variable is unset and the test skips; otherwise it would loop with no
    // relay to talk to.
    const QString relayHost = qEnvironmentVariable("POMAREL_TEST_RELAY");
    if (relayHost.isEmpty())
        GTEST_SKIP() << "Run by PhoneLink.KilledMidBlockRepeatsNoCounter";
    const QString countersPath = qEnvironmentVariable("POMAREL_TEST_COUNTERS");
    DefaultPairingStore store(memoryItem(), countersPath);
    QByteArray raw;
    for (int at = 0; at < 128; ++at)
        raw += char(at);
    // The bytes 0 to 127 give the same keys in every run, so a counter used twice would be used
    // twice under one key.
    const PairRecord record {QStringLiteral("pair_k"), relayHost, QStringLiteral("tok"), *PairKeys::fromRaw(raw),
                             QStringLiteral("phone"), QDateTime::currentDateTimeUtc(), {}, {}};
    ASSERT_TRUE(store.saveRecord(record));
    std::optional<PairedPhone> paired = PairedPhone::load(store);
    ASSERT_TRUE(paired);
    // The first run finds no counters file and starts from the record, as just after pairing.
    // Later runs must keep the loaded state, which continues from the file.
    if (!QFile::exists(countersPath))
        paired.emplace(store, record);
    ASSERT_FALSE(paired->needsPairing());

    NetworkRelayAPI api;
    bool ended = false;
    const auto connection = api.connect(relayHost, record.pairID, record.macToken, [&ended](const RelayInbound& event) {
        ended = std::holds_alternative<RelayInbound::Closed>(event.event);
    });
    while (!ended) {
        auto frame = paired->seal(FrameChannel::macToPhone, "frame");
        if (std::holds_alternative<PairedPhone::SealError>(frame)) {
            // Above the record's mark: raised as the bridge raises it.
            ASSERT_EQ(std::get<PairedPhone::SealError>(frame), PairedPhone::SealError::notMarked);
            // The raised mark is saved before marked() lets sealing go on. In the other order, a
            // kill in between could leave frames sent above the mark on disk.
            const std::optional<PairRecord> wanted = paired->markWanted();
            ASSERT_TRUE(wanted && store.saveRecord(*wanted));
            paired->marked(*wanted);
            frame = paired->seal(FrameChannel::macToPhone, "frame");
        }
        ASSERT_TRUE(std::holds_alternative<QByteArray>(frame));
        // A frame that could not be sent is tried again as it is, not sealed anew, so waiting for
        // the connection uses up no counters.
        while (!ended && !connection->send(std::get<QByteArray>(frame)))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        QCoreApplication::processEvents();
    }
}

TEST(PhoneLink, KilledMidBlockRepeatsNoCounter)
{
    const test::TempHome home;
    LoopbackRelay relay;
    const QString countersPath = home.file(QStringLiteral(".local/share/Pomarel/mobile-counters.json"));
    QList<quint64> counters; // as the relay saw them, across every run
    // Only the frame's head is read; the relay side needs no keys to see the counter.
    relay.onBinary = [&counters](LoopbackRelay::Socket&, const QByteArray& frame) {
        if (const auto head = FrameCodec::peek(frame))
            counters.append(head->second);
    };

    // These are totals, since the list is never cleared: the second run needs at most 120 more
    // frames after the first 300, and the third at most 280 after 420. Frames that arrive after a
    // kill count towards the next total.
    for (const qsizetype until : {qsizetype(300), qsizetype(420), qsizetype(700)}) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("POMAREL_TEST_RELAY"), relay.host());
        environment.insert(QStringLiteral("POMAREL_TEST_COUNTERS"), countersPath);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=PhoneLink.SealingChild")});
        ASSERT_TRUE(child.waitForStarted(30000));
        // Waiting also runs the relay, which lives in this process.
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return counters.size() >= until; }, 60000)) << counters.size();
        child.kill(); // SIGKILL: no chance to save anything more
        ASSERT_TRUE(child.waitForFinished(30000));
        // Whatever was still on its way arrives before the next run starts.
        ASSERT_TRUE(LoopbackRelay::waitFor([&] { return relay.socket() && relay.socket()->ended; }));
    }
    // Strictly increasing across the three runs: no counter came twice, and
    // each restart went on above everything reserved before.
    for (qsizetype at = 1; at < counters.size(); ++at)
        ASSERT_LT(counters[at - 1], counters[at]) << "at " << at;
    // The order check alone would accept a late start. Gaps between runs are fine, as counters
    // reserved but unsent at a kill are given up.
    EXPECT_EQ(counters.first(), 1u);
}
