#pragma once

#include "Services/Phone/FrameCounters.h"
#include "Services/Phone/PairRecord.h"
#include "Services/Settings/KeychainItem.h"

#include <functional>
#include <optional>

namespace pomarel {

// Where the pairing with the phone and its frame counters are kept. Used on
// the main thread; the calls it hands out (recordReader(), recordWriter(),
// wiper()) run on the thread that reads and writes the record.
class PairingStore {
public:
    // What a read of the stored pairing found: a read that did not happen
    // (the keyring did not answer, or is locked) is not "no pairing".
    using RecordRead = KeychainRead<PairRecord>;

    virtual ~PairingStore() = default;

    // The stored pairing; nothing when there is none or it is not whole.
    virtual std::optional<PairRecord> loadRecord() = 0;
    // A read of the stored pairing, as a call that may run on any thread and
    // outlive the store: the keyring may keep a caller waiting, so the
    // pairing is read off the main thread.
    virtual std::function<RecordRead()> recordReader() const = 0;
    // Stores the pairing in place of any earlier one; false when it was not
    // kept (then pairing cannot complete).
    virtual bool saveRecord(const PairRecord& record) = 0;
    // What saveRecord() does, as a call that may run on any thread and
    // outlive the store: the keyring may keep a caller waiting, so the
    // record's marks are written off the main thread.
    virtual std::function<bool(const PairRecord&)> recordWriter() const = 0;
    // The stored counters; nothing when missing or damaged. A pairing whose
    // counters are lost seals nothing more and must be made anew: counting
    // again from a guess could repeat a nonce.
    virtual std::optional<FrameCounters> loadCounters() = 0;
    // Stores the counters durably; false when they may not have been kept,
    // and then no frame that needed them may leave.
    virtual bool saveCounters(const FrameCounters& counters) = 0;
    // Forgets the pairing and its counters. Never fails.
    virtual void wipe() = 0;
    // What wipe() does, as a call that may run on any thread and outlive
    // the store.
    virtual std::function<void()> wiper() const = 0;

    // Whether a whole pairing is stored.
    bool hasRecord() { return loadRecord().has_value(); }
};

// A pairing store that keeps nothing (inert mode): every save fails, so no
// pairing completes.
class NoPairingStore final : public PairingStore {
public:
    std::optional<PairRecord> loadRecord() override { return std::nullopt; }
    std::function<RecordRead()> recordReader() const override
    {
        return [] { return RecordRead {}; };
    }
    bool saveRecord(const PairRecord&) override { return false; }
    std::function<bool(const PairRecord&)> recordWriter() const override
    {
        return [](const PairRecord&) { return false; };
    }
    std::optional<FrameCounters> loadCounters() override { return std::nullopt; }
    bool saveCounters(const FrameCounters&) override { return false; }
    void wipe() override { }
    std::function<void()> wiper() const override
    {
        return [] {};
    }
};

} // namespace pomarel
