#pragma once

#include "Services/Settings/KeychainItem.h"
#include "Services/Phone/PairingStore.h"

#include <QString>

namespace pomarel {

// The pairing kept in the keyring item "com.tesrok.pomarel.pairing" /
// "default" (in memory in inert mode) and the frame counters in
// <data>/Pomarel/mobile-counters.json, a 0600 file in a 0700 folder.
// Building it touches nothing. Without a Secret Service the record is not
// saved: it is never written to a plain file.
class DefaultPairingStore final : public PairingStore {
public:
    DefaultPairingStore();
    DefaultPairingStore(KeychainItem item, QString countersPath);

    std::optional<PairRecord> loadRecord() override;
    std::function<RecordRead()> recordReader() const override;
    bool saveRecord(const PairRecord& record) override;
    std::function<bool(const PairRecord&)> recordWriter() const override;
    std::optional<FrameCounters> loadCounters() override;
    // Creates the folder (0700, whatever the umask), then replaces the file
    // atomically and durably (the file and the folder flushed to disk).
    bool saveCounters(const FrameCounters& counters) override;
    // Deletes the keyring item, then the counters file; failures are ignored.
    void wipe() override;
    std::function<void()> wiper() const override;

    const KeychainItem& item() const { return m_item; }
    QString countersPath() const { return m_countersPath; }

private:
    KeychainItem m_item;
    QString m_countersPath;
};

} // namespace pomarel
