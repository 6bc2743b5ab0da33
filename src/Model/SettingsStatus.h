#pragma once

#include "Model/PhoneLinkState.h"
#include "Model/SettingsTone.h"

#include <QString>
#include <optional>

namespace pomarel {

// A settings page's status card: a main line, a small pill and a detail line.
struct SettingsStatus {
    SettingsTone tone = SettingsTone::off;
    QString title;
    std::optional<QString> pill;
    std::optional<QString> detail;

    // The phone page's card.
    static SettingsStatus phone(const PhoneLinkState& state, PhoneAccess access, bool online);

    friend bool operator==(const SettingsStatus&, const SettingsStatus&) = default;
};

} // namespace pomarel
