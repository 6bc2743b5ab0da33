#pragma once

#include "Platform/Crypto.h"

#include <QByteArray>
#include <QString>

namespace pomarel {

// The pairing offer the desktop shows as a QR code: where the relay is, which
// pair to claim and how, the desktop's public key and the pairing secret.
// Whoever sees the code can pair: it is shown, never stored or logged.
struct PairingQR {
    QString relayHost; // host[:port], no scheme
    QString pairID;
    QString claimToken;
    QByteArray macPublic; // 32 raw bytes
    Crypto::SecretBytes pairingSecret; // 32 random bytes

    // pomarel-pair:v1?r=HOST&p=PAIR&c=CLAIM&k=KEY&s=SECRET, the bytes in
    // unpadded URL-safe Base64 and every value percent-encoded where a query
    // needs it, so any URL parser gives the five values back unchanged.
    QString string() const;

    friend bool operator==(const PairingQR&, const PairingQR&) = default;
};

} // namespace pomarel
