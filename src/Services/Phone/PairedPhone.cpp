#include "Services/Phone/PairedPhone.h"

namespace pomarel {

namespace {

// Whether `counters` reserve at least what the record says was reserved.
bool reachesMark(const FrameCounters& counters, const std::map<quint8, quint64>& mark)
{
    for (const auto& [channel, reserved] : mark) {
        const auto sent = counters.sent.find(channel);
        if (sent == counters.sent.end() || sent->second < reserved)
            return false;
    }
    return true;
}

} // namespace

PairedPhone::PairedPhone(PairingStore& store, PairRecord record, std::optional<FrameCounters> counters)
    : m_store(&store)
    , m_record(std::move(record))
    , m_counters(std::move(counters))
{
}

PairedPhone::PairedPhone(PairingStore& store, PairRecord record)
    : PairedPhone(store, std::move(record), FrameCounters {})
{
}

std::optional<PairedPhone> PairedPhone::load(PairingStore& store)
{
    std::optional<PairRecord> record = store.loadRecord();
    if (!record)
        return std::nullopt;
    std::optional<FrameCounters> counters = store.loadCounters();
    if (counters && !reachesMark(*counters, record->reserved))
        counters.reset();
    return PairedPhone(store, std::move(*record), std::move(counters));
}

bool PairedPhone::saveReservation(FrameChannel channel)
{
    // The file first: a crash between the two leaves the file ahead of the
    // mark, which is fine, never behind it.
    if (!m_store->saveCounters(*m_counters))
        return false;
    PairRecord marked = m_record;
    marked.reserved[quint8(channel)] = m_counters->sent.at(quint8(channel));
    if (!m_store->saveRecord(marked))
        return false;
    m_record = std::move(marked);
    return true;
}

std::variant<QByteArray, PairedPhone::SealError> PairedPhone::seal(FrameChannel channel, QByteArrayView plaintext)
{
    if (!m_counters)
        return SealError::needsPairing;
    const FrameCounters before = *m_counters;
    const std::optional<FrameCounters::Next> next = m_counters->next(channel);
    if (!next) {
        *m_counters = before;
        return SealError::needsPairing;
    }
    if (next->reserved && !saveReservation(channel)) {
        *m_counters = before;
        return SealError::notSaved;
    }
    std::optional<QByteArray> frame = FrameCodec::seal(plaintext, channel, next->counter, m_record.keys, m_record.pairID);
    if (!frame)
        return SealError::sealFailed; // the counter stays used: it may never serve twice
    return std::move(*frame);
}

std::variant<PairedPhone::Opened, FrameError> PairedPhone::open(QByteArrayView frame) const
{
    // Without the last counters accepted, any frame may be an old one again.
    if (!m_counters)
        return FrameError::replayed;
    FrameCodec::LastSeen lastSeen = m_counters->lastSeen();
    auto opened = FrameCodec::open(frame, m_record.keys, m_record.pairID, {FrameChannel::phoneToMac}, lastSeen);
    if (auto* error = std::get_if<FrameError>(&opened))
        return *error;
    return Opened {std::move(std::get<FrameCodec::Opened>(opened)), std::move(lastSeen)};
}

bool PairedPhone::keep(const FrameCodec::LastSeen& lastSeen)
{
    if (!m_counters)
        return false;
    m_counters->setLastSeen(lastSeen);
    return m_store->saveCounters(*m_counters);
}

} // namespace pomarel
