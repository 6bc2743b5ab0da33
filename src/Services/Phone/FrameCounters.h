#pragma once

#include "Shared/FrameChannel.h"
#include "Shared/FrameCodec.h"

#include <QByteArray>
#include <QByteArrayView>
#include <map>
#include <optional>

namespace pomarel {

// The frame counters of a pairing, which keep every nonce unique and replays
// out across restarts:
// - `sent`: per sending channel, the highest counter reserved. Counters are
//   reserved in blocks of 256 and the reservation is saved before the first
//   frame of the block leaves, so after a crash counting resumes above
//   anything that may have been sent;
// - `seen`: per receiving channel, the last counter accepted from the phone;
// - `used`: per sending channel, the last counter handed out since these
//   counters were loaded (not saved).
// Keys are channel bytes. A plain value owned by whoever seals.
struct FrameCounters {
    static constexpr quint64 blockSize = 256;

    std::map<quint8, quint64> sent;
    std::map<quint8, quint64> seen;
    std::map<quint8, quint64> used;

    struct Next {
        quint64 counter = 0;
        bool reserved = false; // true: save these counters before using it
    };
    // The next counter for `channel`. Nothing once the channel's counters
    // are spent (they never wrap): the pairing must be made anew.
    std::optional<Next> next(FrameChannel channel);

    // `seen` as the last-seen counters of frame opening; bytes that name no
    // channel are left out.
    FrameCodec::LastSeen lastSeen() const;
    // Takes the last-seen counters back after a frame was accepted.
    void setLastSeen(const FrameCodec::LastSeen& lastSeen);

    // The stored form: {"seen":[channel,counter,...],"sent":[...]}.
    QByteArray encoded() const;
    // Nothing unless "sent" and "seen" are both arrays of whole-number
    // channel and counter pairs in range; other keys are ignored. `used`
    // starts empty.
    static std::optional<FrameCounters> decode(QByteArrayView json);

    friend bool operator==(const FrameCounters&, const FrameCounters&) = default;
};

} // namespace pomarel
