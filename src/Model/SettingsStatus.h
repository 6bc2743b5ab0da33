#pragma once

#include "Model/PhoneLinkState.h"
#include "Model/SettingsTone.h"
#include "Model/TeamSharing.h"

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
    // The account page's card: the e-mail when it is known (the only title set
    // in monospaced type), else whether the account is signed in.
    static SettingsStatus account(bool signedIn, const std::optional<QString>& email);
    // The team page's card.
    static SettingsStatus team(const TeamSharing& sharing);

    friend bool operator==(const SettingsStatus&, const SettingsStatus&) = default;
};

} // namespace pomarel
