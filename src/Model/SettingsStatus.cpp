#include "Model/SettingsStatus.h"

#include <QCoreApplication>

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

} // namespace pomarel
