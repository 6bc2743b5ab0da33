/*
 * Stands between the frame codec, the saved counters and the marks in the keyring record, and lets
 * a frame through only when all three agree. Sending takes a counter, tests it against the mark,
 * saves if a block was opened, and then seals. Receiving is split into open(), which changes no
 * counters, and keep(), which the caller runs after reading the message. markWanted() and
 * markSettled() only compute a record: the caller writes it and reports back through marked(), and
 * only then do the limits move.
 */
#include "Services/Phone/PairedPhone.h"

#include <algorithm>
#include <limits>

namespace pomarel {

namespace {

constexpr quint8 phoneChannel = quint8(FrameChannel::phoneToMac);
constexpr quint8 sendingChannels[] = {quint8(FrameChannel::macToPhone), quint8(FrameChannel::push)};

// A channel without an entry reads as 0, so as a mark it holds back every counter above 0.
quint64 valueAt(const std::map<quint8, quint64>& map, quint8 channel)
{
    const auto found = map.find(channel);
    return found == map.end() ? 0 : found->second;
}

// Counters never wrap: a mark past the last counter stays at it.
quint64 plus(quint64 value, quint64 more)
{
    // Compared by subtraction because the sum itself could wrap: with `more` at 64 and `value` 10
    // below the maximum, the result is the maximum.
    return value > std::numeric_limits<quint64>::max() - more ? std::numeric_limits<quint64>::max() : value + more;
}

} // namespace

PairedPhone::PairedPhone(PairingStore& store, PairRecord record, std::optional<FrameCounters> counters)
    : m_store(&store)
    , m_record(std::move(record))
    , m_counters(std::move(counters))
{
}

PairedPhone::PairedPhone(PairingStore& store, PairRecord record)
    : PairedPhone(store, withFirstMarks(std::move(record)), FrameCounters {})
{
}

PairRecord PairedPhone::withFirstMarks(PairRecord record)
{
    // Taking the maximum keeps a higher mark already in the record, so applying this twice changes
    // nothing.
    for (const quint8 channel : sendingChannels)
        record.reserved[channel] = std::max(valueAt(record.reserved, channel), FrameCounters::blockSize);
    record.seen[phoneChannel] = std::max(valueAt(record.seen, phoneChannel), seenWindow);
    return record;
}

std::optional<PairedPhone> PairedPhone::load(PairingStore& store)
{
    return load(store, store.loadRecord());
}

std::optional<PairedPhone> PairedPhone::load(PairingStore& store, std::optional<PairRecord> record)
{
    if (!record)
        return std::nullopt;
    std::optional<FrameCounters> counters = store.loadCounters();
    if (counters) {
        // A file put back from a copy holds lower counters than were used:
        // the marks, which it cannot lower, decide then.
        for (const auto& [channel, mark] : record->reserved)
            counters->sent[channel] = std::max(valueAt(counters->sent, channel), mark);
        // With 10 in the file and a mark of 74, the phone's frames up to 74 are refused after the
        // load. Frame 75 still has to wait until the mark is raised, which markWanted() asks for
        // at once.
        for (const auto& [channel, mark] : record->seen)
            counters->seen[channel] = std::max(valueAt(counters->seen, channel), mark);
    }
    return PairedPhone(store, std::move(*record), std::move(counters));
}

std::variant<QByteArray, PairedPhone::SealError> PairedPhone::seal(FrameChannel channel, QByteArrayView plaintext)
{
    if (!m_counters)
        return SealError::needsPairing;
    // next() changes the counters, so each refusal before sealing puts this copy back and the same
    // counter is offered again.
    const FrameCounters before = *m_counters;
    const std::optional<FrameCounters::Next> next = m_counters->next(channel);
    if (!next) {
        *m_counters = before;
        return SealError::needsPairing;
    }
    // Tested before the save, so no block is written for a counter that may not be used yet.
    if (next->counter > valueAt(m_record.reserved, quint8(channel))) {
        *m_counters = before;
        return SealError::notMarked;
    }
    // Only a counter that opens a new block needs a save; the others are covered by the block
    // already saved.
    if (next->reserved && !m_store->saveCounters(*m_counters)) {
        *m_counters = before;
        return SealError::notSaved;
    }
    std::optional<QByteArray> frame = FrameCodec::seal(plaintext, channel, next->counter, m_record.keys, m_record.pairID);
    if (!frame)
        return SealError::sealFailed; // the counter stays used: it may never serve twice
    return std::move(*frame);
}

std::variant<PairedPhone::Opened, FrameError, PairedPhone::Unmarked> PairedPhone::open(QByteArrayView frame)
{
    // Without the last counters accepted, any frame may be an old one again.
    if (!m_counters)
        return FrameError::replayed;
    // A copy that the codec moves forward; m_counters stays as it was until keep() is called.
    FrameCodec::LastSeen lastSeen = m_counters->lastSeen();
    auto opened = FrameCodec::open(frame, m_record.keys, m_record.pairID, {FrameChannel::phoneToMac}, lastSeen);
    if (auto* error = std::get_if<FrameError>(&opened))
        return *error;
    // Only a frame that opened may ask for the mark to move: anyone on the
    // way can send bytes.
    const quint64 counter = lastSeen[FrameChannel::phoneToMac];
    if (counter > valueAt(m_record.seen, phoneChannel)) {
        // Remembered so that markWanted() asks for a mark above this frame, although it was not
        // accepted.
        m_beyondMark = std::max(m_beyondMark, counter);
        return Unmarked {counter};
    }
    return Opened {std::move(std::get<FrameCodec::Opened>(opened)), std::move(lastSeen)};
}

bool PairedPhone::keep(const FrameCodec::LastSeen& lastSeen)
{
    if (!m_counters)
        return false;
    m_counters->setLastSeen(lastSeen);
    return m_store->saveCounters(*m_counters);
}

std::optional<PairRecord> PairedPhone::markWanted() const
{
    if (!m_counters)
        return std::nullopt;
    PairRecord wanted = m_record;
    bool raised = false;
    // A sending channel's mark goes a block ahead once its reservation
    // reached it: the next block is marked while this one is used.
    for (const quint8 channel : sendingChannels) {
        // The end of the block reserved so far, not the last counter sent.
        const quint64 reservedTo = valueAt(m_counters->sent, channel);
        if (valueAt(m_record.reserved, channel) <= reservedTo) {
            wanted.reserved[channel] = plus(reservedTo, FrameCounters::blockSize);
            raised = true;
        }
    }
    // With a window of 64 and a mark of 64, accepting frame 32 asks for nothing, while frame 33
    // raises the mark to 97. A frame 100 held back beyond the mark raises it to 164.
    const quint64 accepted = std::max(valueAt(m_counters->seen, phoneChannel), m_beyondMark);
    if (valueAt(m_record.seen, phoneChannel) < plus(accepted, seenWindow / 2)) {
        wanted.seen[phoneChannel] = plus(accepted, seenWindow);
        raised = true;
    }
    return raised ? std::optional(std::move(wanted)) : std::nullopt;
}

std::optional<PairRecord> PairedPhone::markSettled(const std::optional<PairRecord>& underWay) const
{
    if (!m_counters)
        return std::nullopt;
    const quint64 accepted = valueAt(m_counters->seen, phoneChannel);
    // A write under way may still land with a higher phone mark, so a settled record is then
    // needed even if the mark in force looks right. contains() tells a missing mark from one that
    // is 0.
    if (!underWay && m_record.seen.contains(phoneChannel) && valueAt(m_record.seen, phoneChannel) == accepted)
        return std::nullopt;
    PairRecord settled = m_record;
    if (underWay) {
        // Once that write is reported to marked(), counters up to its marks may be sealed; a later
        // record with lower ones would let a restart count from too low.
        for (const auto& [channel, mark] : underWay->reserved)
            settled.reserved[channel] = std::max(valueAt(settled.reserved, channel), mark);
    }
    settled.seen[phoneChannel] = accepted;
    return settled;
}

void PairedPhone::marked(const PairRecord& written)
{
    // Only the marks are taken over; the rest of the record is fixed. A frame that came above the
    // mark during the write stays remembered: if 97 was written and frame 120 arrived meanwhile,
    // the next markWanted() asks for 184.
    m_record.reserved = written.reserved;
    m_record.seen = written.seen;
    if (valueAt(m_record.seen, phoneChannel) >= m_beyondMark)
        m_beyondMark = 0;
}

} // namespace pomarel
