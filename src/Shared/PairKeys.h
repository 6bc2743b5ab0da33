#pragma once

#include "Platform/Crypto.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace pomarel {

// The four 32-byte keys of one pairing with a phone: one per sending
// direction or channel, and `confirm`, which only makes and checks the two
// confirmation tags of the pairing handshake. Both ends derive the same keys
// from an X25519 agreement of their key pairs, salted with the pairing
// secret that only the QR code carries. The bytes are wiped when dropped and
// never logged.
class PairKeys {
public:
    static constexpr qsizetype keySize = 32;
    static constexpr qsizetype rawSize = 4 * keySize;
    // The first bytes of the derivation's info: names the protocol and its
    // version, the same on both ends.
    static constexpr QByteArrayView info {"pomarel-v1"};
    // The words whose tags the two ends exchange: the phone's hello carries
    // the tag of phoneLabel, the desktop's ack that of macLabel.
    static constexpr QStringView macLabel {u"mac"};
    static constexpr QStringView phoneLabel {u"phone"};

    // HKDF-SHA256 of the X25519 secret of `own` and `peerPublic`, salted with
    // `pairingSecret`, over info ‖ UTF-8 pair id ‖ macPublic ‖ phonePublic.
    // `macPublic` and `phonePublic` are the desktop's and the phone's keys in
    // that order, whichever end derives. Nothing when the agreement fails.
    static std::optional<PairKeys> derive(const Crypto::X25519PrivateKey& own, QByteArrayView peerPublic,
                                          QByteArrayView pairingSecret, const QString& pairID,
                                          QByteArrayView macPublic, QByteArrayView phonePublic);
    // The keys of their 128-byte raw form; nothing for any other length.
    static std::optional<PairKeys> fromRaw(QByteArrayView raw);

    // macToPhone ‖ phoneToMac ‖ push ‖ confirm, 128 bytes.
    const Crypto::SecretBytes& raw() const { return m_raw; }
    QByteArrayView macToPhone() const { return m_raw.view().sliced(0, keySize); }
    QByteArrayView phoneToMac() const { return m_raw.view().sliced(keySize, keySize); }
    QByteArrayView push() const { return m_raw.view().sliced(2 * keySize, keySize); }

    // HMAC-SHA256 of the label's UTF-8 under `confirm`: 32 bytes.
    QByteArray tag(QStringView label) const;
    // Whether `tag` is exactly the 32-byte tag of `label`, compared whole in
    // constant time.
    bool verify(QByteArrayView tag, QStringView label) const;

    friend bool operator==(const PairKeys&, const PairKeys&) = default;

private:
    explicit PairKeys(Crypto::SecretBytes raw);
    QByteArrayView confirm() const { return m_raw.view().sliced(3 * keySize, keySize); }
    Crypto::SecretBytes m_raw;
};

} // namespace pomarel
