/*
 * Assembles a bridge against the loopback relay and does the phone's sealing and opening of
 * frames. A pairing is stored first, then build() or connected() moves the store into the bridge,
 * while `store` stays as a plain pointer to the same object. Each further build needs a new store
 * from makeStore(), as in restart(). Both ends share `record`, whose keys and pair id seal frames
 * in phoneFrame() and open them in received().
 */
#include "Support/PhoneBridgeFixture.h"

#include "Platform/Crypto.h"
#include "Services/Phone/NetworkRelayAPI.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWebSocket>

namespace pomarel::test {

namespace {

KeychainItem freshItem()
{
    // Counts up within the process, giving bridge-1, bridge-2 and so on, so two fixtures do not
    // share an item.
    static int made = 0;
    return {QStringLiteral("com.tesrok.pomarel.pairing.bridge-%1").arg(++made), QStringLiteral("default"), true};
}

} // namespace

PhoneBridgeFixture::PhoneBridgeFixture()
    : host(relay.host())
{
    makeStore(freshItem());
}

void PhoneBridgeFixture::makeStore(KeychainItem item)
{
    // `store` is renewed together with the owner, since the earlier pointer may refer to a store
    // that is gone.
    m_store = std::make_unique<DefaultPairingStore>(std::move(item), countersPath());
    store = static_cast<DefaultPairingStore*>(m_store.get());
}

PhoneBridgeFixture::~PhoneBridgeFixture()
{
    // Wiped while the bridge still exists, because the bridge owns the store once built. An item
    // in the real keyring would otherwise outlast the test.
    if (store)
        store->wipe();
    bridge.reset();
}

void PhoneBridgeFixture::blockCountersFolder(bool blocked)
{
    // A file where the folder should be: no permission bits stop root.
    const QString folder = QFileInfo(countersPath()).absolutePath();
    // Blocking removes the whole folder, and with it counters already saved. Unblocking takes the
    // file away but does not make the folder again.
    if (blocked) {
        QDir(folder).removeRecursively();
        QFile file(folder);
        file.open(QIODevice::WriteOnly);
    } else {
        QFile::remove(folder);
    }
}

void PhoneBridgeFixture::storeInKeyring()
{
    // A default store is made only to read its item. makeStore() keeps the counters file in the
    // temporary home.
    KeychainItem item = DefaultPairingStore().item();
    item.inMemory = false;
    makeStore(item);
}

MobileBridge& PhoneBridgeFixture::restart(bool stopFirst)
{
    if (stopFirst)
        bridge->stop();
    // Copied before the bridge goes, as the store is destroyed with it. The old bridge is gone
    // before a new store opens the same item and file. `record` and `phoneCounter` stay as they
    // are, so the phone carries on with its next counter.
    const KeychainItem item = store->item();
    bridge.reset();
    makeStore(item);
    return build();
}

QString PhoneBridgeFixture::countersPath() const
{
    return ports.home.file(QStringLiteral("data/Pomarel/mobile-counters.json"));
}

void PhoneBridgeFixture::storePairing(std::optional<FrameCounters> counters, const std::optional<QString>& relayHost)
{
    const std::optional<QByteArray> raw = Crypto::randomBytes(PairKeys::rawSize);
    // Without marks, as a pairing stored before they were kept: the bridge
    // marks it when it starts.
    record = PairRecord {QStringLiteral("pair_7"), relayHost.value_or(relay.host()), QStringLiteral("mac-token"),
        *PairKeys::fromRaw(*raw), QStringLiteral("Test Phone"), QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC),
        {}, {}};
    store->saveRecord(*record);
    // Without counters nothing is saved here, and build() then has no counters to compare marks
    // with unless some were saved earlier.
    if (counters)
        store->saveCounters(*counters);
}

MobileBridge& PhoneBridgeFixture::build()
{
    // The durations are copied now, so a test sets them before build(). Host, clock and account
    // token are read through `this` at each call, so changing them later still takes effect.
    MobileBridge::Environment environment;
    NetworkRelayAPI::Environment network;
    network.transferTimeout = transferTimeout;
    network.opening = socketOpening;
    environment.api = std::make_unique<NetworkRelayAPI>(network);
    environment.host = [this] { return host; };
    environment.reconnectBase = reconnectBase;
    environment.reconnectCap = reconnectCap;
    environment.codeLifetime = codeLifetime;
    environment.now = [this] { return clock ? *clock : QDateTime::currentDateTimeUtc(); };
    // Runs after the assignments above, so a test can override each of them.
    if (tune)
        tune(environment);
    // Leaves `m_store` empty; a second build() needs makeStore() first.
    std::unique_ptr<PairingStore> pairing = std::move(m_store);
    if (recordGate) {
        // The cast back holds because makeStore() is what fills `m_store`, with this very type.
        // `store` still points to the same object behind the gate.
        auto* plain = static_cast<DefaultPairingStore*>(pairing.release());
        pairing = RecordGate::gated(std::unique_ptr<DefaultPairingStore>(plain), recordGate);
    }
    bridge = std::make_unique<MobileBridge>(
        *ports.monitor, ports.settings, std::move(pairing), [this] { return accountToken; }, std::move(environment));
    // Requests no handler of a test answers are kept for it to look at.
    bridge->requests().unrouted = [this](const RelayMessage& message) { served.append(message); };
    bridge->postAlert = [this](const UserAlert& alert) { alerts.append(alert); };
    if (!awaitPairing)
        return *bridge;
    // The first look at its state reads the pairing.
    bridge->state();
    LoopbackRelay::waitFor([this] { return bridge->isPairingLoaded(); });
    // A stored pairing is marked ahead of its counters as soon as it is
    // read: the test's first frames need not wait for the keyring.
    const std::optional<FrameCounters> counters = store ? store->loadCounters() : std::nullopt;
    if (counters && bridge->record()) {
        // True when the mark lies strictly above the file's counter. With 40 in the file a mark of
        // 40 fails and 41 passes; a channel absent from the file counts as 0, and one without a
        // mark fails.
        const auto above = [](const std::map<quint8, quint64>& marks, const std::map<quint8, quint64>& file,
                               quint8 channel) {
            const auto mark = marks.find(channel);
            const auto at = file.find(channel);
            return mark != marks.end() && mark->second > (at == file.end() ? 0 : at->second);
        };
        // Channels 0 and 2 are compared as sent, channel 1 as seen. The record is fetched anew at
        // each check, and a wait that runs out is not reported.
        LoopbackRelay::waitFor([&] {
            const PairRecord* marked = bridge->record();
            return marked && above(marked->reserved, counters->sent, 0) && above(marked->reserved, counters->sent, 2)
                && above(marked->seen, counters->seen, 1);
        });
    }
    return *bridge;
}

MobileBridge& PhoneBridgeFixture::connected()
{
    build();
    bridge->start();
    // The waits here may end without success, so the socket is tested again before use, and a
    // caller that depends on the link checks phoneOnline() itself.
    LoopbackRelay::waitFor([this] { return relay.socket() && relay.socket()->socket->isValid(); });
    // The bridge has its end open once it heard the relay.
    if (relay.socket())
        relay.socket()->socket->sendTextMessage(QStringLiteral(R"({"relay":"peer","online":true})"));
    LoopbackRelay::waitFor([this] { return bridge->phoneOnline(); });
    return *bridge;
}

QByteArray PhoneBridgeFixture::phoneFrame(
    const QByteArray& plaintext, std::optional<quint64> counter, FrameChannel channel, const PairKeys* keys)
{
    // With `phoneCounter` at 5 the next frame gets 6. An explicit 3 leaves it at 5, so a test can
    // send an old counter and go on with 6; an explicit 50 makes the next one 51.
    const quint64 used = counter.value_or(phoneCounter + 1);
    phoneCounter = std::max(phoneCounter, used);
    return FrameCodec::seal(plaintext, channel, used, keys ? *keys : record->keys, record->pairID).value_or(QByteArray());
}

QByteArray PhoneBridgeFixture::phoneFrame(const RelayMessage& message)
{
    return phoneFrame(message.encoded().value_or(QByteArray()));
}

QList<std::optional<PhoneBridgeFixture::Received>> PhoneBridgeFixture::received()
{
    QList<std::optional<Received>> frames;
    if (!relay.socket())
        return frames;
    // Starts afresh on each call, so the same frames open again each time. A frame that fails
    // keeps its place as an empty entry, which leaves indexes in step with the relay's list.
    FrameCodec::LastSeen seen;
    for (const QByteArray& frame : relay.socket()->binary) {
        const auto peeked = FrameCodec::peek(frame);
        auto opened = FrameCodec::open(frame, record->keys, record->pairID, {FrameChannel::macToPhone}, seen);
        if (auto* good = std::get_if<FrameCodec::Opened>(&opened); good && peeked)
            frames.append(Received {peeked->second, good->plaintext});
        else
            frames.append(std::nullopt);
    }
    return frames;
}

QList<RelayMessage> PhoneBridgeFixture::receivedMessages()
{
    QList<RelayMessage> messages;
    for (const std::optional<Received>& frame : received()) {
        if (frame) {
            if (std::optional<RelayMessage> message = RelayMessage::decode(frame->plaintext))
                messages.append(std::move(*message));
        }
    }
    return messages;
}

void PhoneBridgeFixture::phoneSends(const RelayMessage& message)
{
    // Without a socket nothing is sealed either, so `phoneCounter` does not move.
    if (relay.socket())
        relay.socket()->socket->sendBinaryMessage(phoneFrame(message));
}

} // namespace pomarel::test
