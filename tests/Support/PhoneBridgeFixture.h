#pragma once

// A phone bridge for tests: a real MobileBridge over a monitor that never
// scans, a pairing store with an in-memory keyring item and a counters file
// in a temporary home, and the loopback relay reached through the real
// network client. The phone's side of a stored pairing seals and opens
// frames with the same keys.

#include "Services/Phone/DefaultPairingStore.h"
#include "Services/Phone/MobileBridge.h"
#include "Services/Phone/PairRecord.h"
#include "Shared/FrameCodec.h"
#include "Shared/RelayMessage.h"
#include "Support/LoopbackRelay.h"
#include "Support/RecordGate.h"
#include "Support/PortsTabMonitor.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace pomarel::test {

class PhoneBridgeFixture {
public:
    PhoneBridgeFixture();
    ~PhoneBridgeFixture();

    PortsTabMonitor ports;
    LoopbackRelay relay;
    // The relay host the bridge's settings name; nothing for none.
    std::optional<QString> host;
    std::chrono::milliseconds reconnectBase {20};
    std::chrono::milliseconds reconnectCap {160};
    std::chrono::milliseconds codeLifetime {std::chrono::minutes(5)};
    // How long a relay request, and opening the relay's socket, may take:
    // backstops that a loaded machine must never reach (a socket given up
    // while the test already talks to it at the relay's end loses what it
    // sent). A test of the time limits sets its own.
    std::chrono::milliseconds transferTimeout {60000};
    std::chrono::milliseconds socketOpening {60000};
    // The time the bridge's clock shows, standing still until a test moves
    // it; nothing: the real time.
    std::optional<QDateTime> clock;
    // Changes to the bridge's environment before build() hands it over.
    std::function<void(MobileBridge::Environment&)> tune;
    // The signed-in account's token; nothing when signed out.
    std::optional<QString> accountToken = QStringLiteral("acct-token");
    // The pairing put in the store by storePairing(); the phone holds the same.
    std::optional<PairRecord> record;
    DefaultPairingStore* store = nullptr; // owned by the bridge once built
    std::unique_ptr<MobileBridge> bridge;
    // Every request the bridge received that no handler answered, in order.
    QList<RelayMessage> served;
    // Every alert the bridge posted, in order.
    QList<UserAlert> alerts;
    // The phone's last counter on its own channel.
    quint64 phoneCounter = 0;

    QString countersPath() const;
    // Makes the counters file impossible to write, or possible again.
    void blockCountersFolder(bool blocked);
    // Stores a pairing with fresh keys on `relayHost` (the loopback relay by
    // default) and, unless `counters` is nothing, those counters.
    void storePairing(std::optional<FrameCounters> counters = FrameCounters {},
        const std::optional<QString>& relayHost = std::nullopt);
    // Keeps the pairing in the desktop's Secret Service (the real keyring
    // item) in place of the in-memory one; before build().
    void storeInKeyring();
    // Builds the bridge over the store as it is, and waits until it has read
    // the stored pairing (off the main thread) unless `awaitPairing` is false.
    MobileBridge& build();
    bool awaitPairing = true;
    // The program ends (the bridge goes without a stop when `stopFirst` is
    // false, as in a crash) and starts again over what it stored: a new
    // bridge, built, over a new store of the same keyring item and file.
    MobileBridge& restart(bool stopFirst);
    // When set before build(), the keyring's record writes pass it.
    std::shared_ptr<RecordGate> recordGate;
    // build(), start(), and waits until the socket is open at both ends
    // (the relay says the phone is online).
    MobileBridge& connected();

    // `message` sealed by the phone on `channel` with the next counter (or
    // `counter`); `keys` in place of the pair's.
    QByteArray phoneFrame(const QByteArray& plaintext, std::optional<quint64> counter = std::nullopt,
        FrameChannel channel = FrameChannel::phoneToMac, const PairKeys* keys = nullptr);
    QByteArray phoneFrame(const RelayMessage& message);
    // The binary frames the relay received on its last socket, opened by the
    // phone (nothing for one that does not open).
    struct Received {
        quint64 counter = 0;
        QByteArray plaintext;
    };
    QList<std::optional<Received>> received();
    // The messages in those frames that open and read, in order.
    QList<RelayMessage> receivedMessages();
    // The bodies of kind `Body` among them.
    template <typename Body> QList<Body> receivedBodies()
    {
        QList<Body> bodies;
        for (const RelayMessage& message : receivedMessages()) {
            if (const Body* body = message.get<Body>())
                bodies.append(*body);
        }
        return bodies;
    }
    // The phone sends `message` through the relay to the bridge.
    void phoneSends(const RelayMessage& message);

private:
    void makeStore(KeychainItem item);

    std::unique_ptr<PairingStore> m_store;
};

} // namespace pomarel::test
