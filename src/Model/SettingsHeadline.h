#pragma once

#include "Model/PhoneLinkState.h"
#include "Model/SettingsTone.h"
#include "Model/TeamSharing.h"

#include <QString>
#include <optional>

namespace pomarel {

// The one-line state shown beside a settings page's name: inline markdown
// (bold with double asterisks) in a tone.
struct SettingsHeadline {
    SettingsTone tone = SettingsTone::off;
    QString markdown;

    // The headline as rich text for a label: inline markdown (emphasis, strong,
    // code, backslash escapes) with line breaks and runs of spaces kept. Text
    // that does not parse is shown as it stands.
    QString text() const;
    // `text` with every printable ASCII character other than letters, digits
    // and space preceded by a backslash, so a user's name shows literally.
    static QString escaped(const QString& text);
    // The phone page's headline; nothing while the phone service is unavailable.
    static std::optional<SettingsHeadline> phone(const PhoneLinkState& state, PhoneAccess access, bool online);
    // The account page's headline (and the rail's beside it).
    static SettingsHeadline account(bool signedIn);
    // The team page's headline; nothing without a server to share with.
    static std::optional<SettingsHeadline> team(const TeamSharing& sharing);

    friend bool operator==(const SettingsHeadline&, const SettingsHeadline&) = default;
};

} // namespace pomarel
