#pragma once

#include "Services/Phone/FrameCounters.h"
#include "Services/Phone/PairRecord.h"
#include "Services/Phone/PairingStore.h"
#include "Shared/FrameCodec.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>
#include <variant>

namespace pomarel {

// The stored pairing in use: seals the desktop's frames with counters that
// are saved before they are used, and opens the phone's frames with the
// last counters accepted. Lives on the main thread, one frame at a time.
class PairedPhone {
public:
    enum class SealError {
        needsPairing, // the counters are lost or spent: sealing would risk a nonce twice
        notSaved, // the counters could not be saved; nothing was used up
        sealFailed,
    };

    // The pairing the store holds, with its counters. A record whose
    // counters file is missing, damaged or older than the record's
    // reservation mark comes back too, but seals nothing (needsPairing):
    // counting again from a guess, the clock say, could repeat a nonce after
    // the clock was set back and take the phone's old frames again, and an
    // old file would hand out counters already used. Nothing when no
    // pairing is stored.
    static std::optional<PairedPhone> load(PairingStore& store);
    // A pairing just confirmed: fresh counters, the record not yet saved.
    PairedPhone(PairingStore& store, PairRecord record);

    const PairRecord& record() const { return m_record; }
    bool needsPairing() const { return !m_counters; }
    const std::optional<FrameCounters>& counters() const { return m_counters; }

    // `plaintext` sealed on `channel` (macToPhone or push) with the channel's
    // next counter. When that opens a new block the counters are saved first,
    // then the new mark in the record; if either save fails both are put
    // back as they were and nothing is sealed.
    std::variant<QByteArray, SealError> seal(FrameChannel channel, QByteArrayView plaintext);

    struct Opened {
        FrameCodec::Opened frame;
        FrameCodec::LastSeen lastSeen; // to keep() once the message was read
    };
    // Opens a frame of the phone's channel (every frame is `replayed` while
    // the counters are lost). The new last-seen counter is not
    // kept yet: the caller keeps it once the message inside was read, so a
    // frame whose message is dropped can come again.
    std::variant<Opened, FrameError> open(QByteArrayView frame) const;
    // Keeps the last-seen counters of an accepted frame and saves them; false
    // when the save failed (they are kept in memory all the same).
    bool keep(const FrameCodec::LastSeen& lastSeen);

private:
    PairedPhone(PairingStore& store, PairRecord record, std::optional<FrameCounters> counters);
    // Saves the counters, then the channel's reservation in the record.
    bool saveReservation(FrameChannel channel);

    PairingStore* m_store;
    PairRecord m_record;
    std::optional<FrameCounters> m_counters;
};

} // namespace pomarel
