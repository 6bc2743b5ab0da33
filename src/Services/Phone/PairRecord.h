#pragma once

#include "Shared/PairKeys.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <map>
#include <optional>

namespace pomarel {

// The pairing with the phone as the keyring keeps it. Fixed once made.
//
// Stored as one JSON object with the keys "pairID", "relayHost",
// "macToken", "keys" (standard Base64 of the 128 raw key bytes),
// "phoneName" and "pairedAt" (seconds since 2001-01-01 00:00 UTC, with
// fraction), all required, and "reserved" and "seen": objects from channel
// byte to counter, both as decimal text, absent in records saved before they
// were kept.
struct PairRecord {
    QString pairID; // the relay's id of the pair, in every frame's additional data
    QString relayHost; // host[:port] of the relay the pair lives on
    QString macToken; // this computer's bearer token for the pair: secret
    PairKeys keys;
    QString phoneName;
    QDateTime pairedAt; // when the user confirmed the pairing (millisecond precision)
    // The marks that keep counters safe from a counters file put back from a
    // copy, each raised here before it is needed. Per sending channel, the
    // highest counter that may have been sent: after a restart counting goes
    // on above it, whatever the file says.
    std::map<quint8, quint64> reserved;
    // Per receiving channel, the highest counter that may have been accepted
    // from the phone: after a restart no frame at or below it is taken again.
    std::map<quint8, quint64> seen;

    QJsonValue toJson() const;
    // Nothing unless every required key is there with its type, "keys" is
    // strict Base64 of exactly 128 bytes, "pairedAt" a finite number and
    // "reserved" and "seen", when there, whole channel bytes and counters.
    static std::optional<PairRecord> fromJson(const QJsonValue& json);

    friend bool operator==(const PairRecord&, const PairRecord&) = default;
};

} // namespace pomarel
