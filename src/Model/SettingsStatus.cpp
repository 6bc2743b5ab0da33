/*
 * Fills the status cards of the phone, account and team settings pages. Each function returns at
 * the first state that matches, so the order of the checks decides which message wins. The good
 * tone is kept for a paired phone that is online, a signed-in account and a team being shared
 * with; every other card is off. Names and the e-mail are copied as they stand, without markdown
 * escaping.
 */
#include "Model/SettingsStatus.h"
#include "Shared/ShortTime.h"

#include <QCoreApplication>
#include <QLocale>

namespace pomarel {

namespace {

// This file's texts, translated under the context "SettingsStatus".
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(SettingsStatus)
};

} // namespace

SettingsStatus SettingsStatus::phone(const PhoneLinkState& state, PhoneAccess access, bool online)
{
    using Stage = PhoneLinkState::Stage;
    // A paired phone is reported first, whatever the access or sign-in state says.
    if (state.stage == Stage::paired) {
        if (online)
            return {SettingsTone::good, state.phoneName, Tr::tr("Online"), std::nullopt};
        return {SettingsTone::off, state.phoneName, Tr::tr("Offline"), std::nullopt};
    }
    if (state.stage == Stage::unavailable)
        return {SettingsTone::off, Tr::tr("The Pomarel phone app isn't available yet."), std::nullopt, std::nullopt};
    if (access == PhoneAccess::signInNeeded)
        return {SettingsTone::off, Tr::tr("Sign in first"), Tr::tr("Signed out"), std::nullopt};
    return {SettingsTone::off, Tr::tr("No phone paired"), std::nullopt,
        Tr::tr("Get notified on your phone and answer your agents from it.")};
}

SettingsStatus SettingsStatus::account(bool signedIn, const std::optional<QString>& email)
{
    // An e-mail passed along while signed out is ignored.
    if (!signedIn)
        return {SettingsTone::off, Tr::tr("Not signed in"), std::nullopt, std::nullopt};
    return {SettingsTone::good, email ? *email : Tr::tr("Signed in"), std::nullopt, std::nullopt};
}

SettingsStatus SettingsStatus::team(const TeamSharing& sharing)
{
    using Stage = TeamSharing::Stage;
    switch (sharing.stage()) {
    case Stage::noHost:
        return {SettingsTone::off, Tr::tr("Pomarel teams aren't available yet."), std::nullopt, std::nullopt};
    case Stage::signedOut:
        return {SettingsTone::off, Tr::tr("Sign in to your Pomarel account first (Settings → Account)."), Tr::tr("Signed out"),
            std::nullopt};
    case Stage::noTeams:
        return {SettingsTone::off, Tr::tr("This account isn't a member of a team yet."), std::nullopt, std::nullopt};
    case Stage::noSelection:
        return {SettingsTone::off, Tr::tr("Choose a team to share with"), std::nullopt, std::nullopt};
    case Stage::sharing: {
        std::optional<QString> detail;
        // Before the first upload there is no time to show, so the detail line stays absent.
        if (sharing.lastUpload)
            detail = Tr::tr("Last shared %1").arg(ShortTime::of(*sharing.lastUpload));
        // Reading the name needs a selected team, which this stage has to guarantee.
        return {SettingsTone::good, sharing.selected->name, Tr::tr("Sharing"), detail};
    }
    case Stage::notSharing:
        return {SettingsTone::off, sharing.selected->name, Tr::tr("Not sharing"), std::nullopt};
    }
    // A stage without a case gives an empty card in the off tone.
    return {};
}

} // namespace pomarel
