#pragma once

#include "Services/KeychainItem.h"
#include "Services/Mobile/PairingStore.h"

#include <QString>

namespace pomarel {

// The pairing kept in the keychain item "com.tesrok.pomarel.pairing" /
// "default" (in memory in inert mode) and the frame counters file
// <data>/Pomarel/mobile-counters.json. Building it touches nothing.
class DefaultPairingStore final : public PairingStore {
public:
    DefaultPairingStore();

    bool hasRecord() override;
    // Deletes the keychain item, then the counters file; failures are ignored.
    void wipe() override;

    const KeychainItem& item() const { return m_item; }
    QString countersPath() const { return m_countersPath; }

private:
    KeychainItem m_item;
    QString m_countersPath;
};

} // namespace pomarel
