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
//
// The counters file alone could be put back from a copy, and then hand out
// counters already used or take the phone's old frames again. The record in
// the keyring carries marks that such a file cannot lower: no counter above
// a sending channel's mark is sealed and no phone frame above the phone's
// channel's mark is accepted until the mark was raised, and after a restart
// counting goes on above the marks. The marks are raised a block ahead, so
// that the keyring, which may keep a caller waiting, is written off the
// main thread (markWanted(), marked()) and seldom: once per block of sent
// frames and once per window of the phone's frames.
class PairedPhone {
public:
    enum class SealError {
        needsPairing, // the counters are lost or spent: sealing would risk a nonce twice
        notSaved, // the counters could not be saved; nothing was used up
        notMarked, // the counter is above the record's mark; nothing was used up: seal again once marked()
        sealFailed,
    };
    // How far above the last frame accepted from the phone its mark is
    // raised: after a crash (a stop settles the mark, see markSettled())
    // at most this many of the phone's next frames are refused.
    static constexpr quint64 seenWindow = 64;

    // The pairing the store holds, with its counters raised to the record's
    // marks. A record whose counters file is missing or damaged comes back
    // too, but seals nothing (needsPairing): counting again from a guess,
    // the clock say, could repeat a nonce after the clock was set back and
    // take the phone's old frames again. Nothing when no pairing is stored.
    static std::optional<PairedPhone> load(PairingStore& store);
    // The same with the record already read from the store (its
    // recordReader()); the counters are read here.
    static std::optional<PairedPhone> load(PairingStore& store, std::optional<PairRecord> record);
    // A pairing just confirmed: fresh counters, the record (with its first
    // marks, withFirstMarks()) not yet saved.
    PairedPhone(PairingStore& store, PairRecord record);
    // `record` with the marks of a new pairing: one block on each sending
    // channel, one window on the phone's.
    static PairRecord withFirstMarks(PairRecord record);

    const PairRecord& record() const { return m_record; }
    bool needsPairing() const { return !m_counters; }
    const std::optional<FrameCounters>& counters() const { return m_counters; }

    // `plaintext` sealed on `channel` (macToPhone or push) with the channel's
    // next counter. When that opens a new block the counters are saved
    // first; if that fails they are put back as they were and nothing is
    // sealed. A counter above the channel's mark is not used (notMarked).
    std::variant<QByteArray, SealError> seal(FrameChannel channel, QByteArrayView plaintext);

    struct Opened {
        FrameCodec::Opened frame;
        FrameCodec::LastSeen lastSeen; // to keep() once the message was read
    };
    // A frame that opened, with a counter above the phone's mark: it can be
    // taken once the mark was raised above it (markWanted() asks for that).
    struct Unmarked {
        quint64 counter = 0;
    };
    // Opens a frame of the phone's channel (every frame is `replayed` while
    // the counters are lost). The new last-seen counter is not
    // kept yet: the caller keeps it once the message inside was read, so a
    // frame whose message is dropped can come again.
    std::variant<Opened, FrameError, Unmarked> open(QByteArrayView frame);
    // Keeps the last-seen counters of an accepted frame and saves them; false
    // when the save failed (they are kept in memory all the same).
    bool keep(const FrameCodec::LastSeen& lastSeen);

    // The record with its marks raised as the counters need now (a sending
    // channel's a block above its reservation once the reservation reached
    // it, the phone's a window above the last frame accepted once that came
    // within half a window of it); nothing when the marks need no raise.
    std::optional<PairRecord> markWanted() const;
    // The record with the phone's mark brought down to the last frame
    // accepted, for a link that stops: the next start takes the phone's
    // next frame at once. Nothing when it is there already. With `underWay`,
    // a write of the marks not yet known to have landed, the record is to
    // land after it: its sending marks are never below that write's.
    std::optional<PairRecord> markSettled(const std::optional<PairRecord>& underWay = std::nullopt) const;
    // `written` (from markWanted() or markSettled()) is in the keyring: its
    // marks are the ones in force.
    void marked(const PairRecord& written);

private:
    PairedPhone(PairingStore& store, PairRecord record, std::optional<FrameCounters> counters);

    PairingStore* m_store;
    PairRecord m_record;
    std::optional<FrameCounters> m_counters;
    quint64 m_beyondMark = 0; // the highest phone counter that came above its mark
};

} // namespace pomarel
