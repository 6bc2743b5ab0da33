#include "Model/SettingsStatus.h"

#include <QCoreApplication>
#include <QLocale>

namespace pomarel {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("SettingsStatus", text);
}

} // namespace

SettingsStatus SettingsStatus::phone(const PhoneLinkState& state, PhoneAccess access, bool online)
{
    using Stage = PhoneLinkState::Stage;
    if (state.stage == Stage::paired) {
        if (online)
            return {SettingsTone::good, state.phoneName, tr("Online"), std::nullopt};
        return {SettingsTone::off, state.phoneName, tr("Offline"), std::nullopt};
    }
    if (state.stage == Stage::unavailable)
        return {SettingsTone::off, tr("The Pomarel phone app isn't available yet."), std::nullopt, std::nullopt};
    if (access == PhoneAccess::signInNeeded)
        return {SettingsTone::off, tr("Sign in first"), tr("Signed out"), std::nullopt};
    return {SettingsTone::off, tr("No phone paired"), std::nullopt,
        tr("Get notified on your phone and answer your agents from it.")};
}

SettingsStatus SettingsStatus::account(bool signedIn, const std::optional<QString>& email)
{
    if (!signedIn)
        return {SettingsTone::off, tr("Not signed in"), std::nullopt, std::nullopt};
    return {SettingsTone::good, email ? *email : tr("Signed in"), std::nullopt, std::nullopt};
}

SettingsStatus SettingsStatus::team(const TeamSharing& sharing)
{
    using Stage = TeamSharing::Stage;
    switch (sharing.stage()) {
    case Stage::noHost:
        return {SettingsTone::off, tr("Pomarel teams aren't available yet."), std::nullopt, std::nullopt};
    case Stage::signedOut:
        return {SettingsTone::off, tr("Sign in to your Pomarel account first (Settings → Account)."), tr("Signed out"),
            std::nullopt};
    case Stage::noTeams:
        return {SettingsTone::off, tr("This account isn't a member of a team yet."), std::nullopt, std::nullopt};
    case Stage::noSelection:
        return {SettingsTone::off, tr("Choose a team to share with"), std::nullopt, std::nullopt};
    case Stage::sharing: {
        std::optional<QString> detail;
        if (sharing.lastUpload)
            detail = tr("Last shared %1").arg(QLocale().toString(sharing.lastUpload->time(), QLocale::ShortFormat));
        return {SettingsTone::good, sharing.selected->name, tr("Sharing"), detail};
    }
    case Stage::notSharing:
        return {SettingsTone::off, sharing.selected->name, tr("Not sharing"), std::nullopt};
    }
    return {};
}

} // namespace pomarel
