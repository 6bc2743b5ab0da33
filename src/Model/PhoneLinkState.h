#pragma once

#include <QString>

namespace pomarel {

// The phone link's state as the settings window shows it.
struct PhoneLinkState {
    enum class Stage {
        showingCode, // a pairing code is on screen
        confirming, // a phone is being confirmed
        paired, // with `phoneName`
        unavailable, // the phone service is not offered
        unpaired,
        creating, // a pairing is being created
    };
    Stage stage = Stage::unpaired;
    QString phoneName {}; // for `paired` and `confirming`
    QString pairingText {}; // for `showingCode`: the text the code shows

    static PhoneLinkState paired(const QString& name) { return {Stage::paired, name}; }
    friend bool operator==(const PhoneLinkState&, const PhoneLinkState&) = default;
};

// Whether the phone link can be used: it needs a signed-in account.
enum class PhoneAccess { signInNeeded, available };

} // namespace pomarel
