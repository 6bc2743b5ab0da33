#pragma once

namespace pomarel {

// Where the pairing with the phone is kept.
class PairingStore {
public:
    virtual ~PairingStore() = default;
    // Whether a pairing with a phone is stored.
    virtual bool hasRecord() = 0;
    // Forgets the pairing.
    virtual void wipe() = 0;
};

// A pairing store that keeps nothing (inert mode).
class NoPairingStore final : public PairingStore {
public:
    bool hasRecord() override { return false; }
    void wipe() override { }
};

} // namespace pomarel
