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
// fraction), all required, and "reserved": an object from channel byte to
// counter, both as decimal text, absent in records saved before it was kept.
struct PairRecord {
    QString pairID; // the relay's id of the pair, in every frame's additional data
    QString relayHost; // host[:port] of the relay the pair lives on
    QString macToken; // this computer's bearer token for the pair: secret
    PairKeys keys;
    QString phoneName;
    QDateTime pairedAt; // when the user confirmed the pairing (millisecond precision)
    // Per sending channel, the highest frame counter reserved, saved here
    // after the counters file: a counters file below it is an old one (put
    // back from a backup) whose counters may already have been used.
    std::map<quint8, quint64> reserved;

    QJsonValue toJson() const;
    // Nothing unless every required key is there with its type, "keys" is
    // strict Base64 of exactly 128 bytes, "pairedAt" a finite number and
    // "reserved", when there, whole channel bytes and counters.
    static std::optional<PairRecord> fromJson(const QJsonValue& json);

    friend bool operator==(const PairRecord&, const PairRecord&) = default;
};

} // namespace pomarel
