#include "Model/SettingsStatus.h"

#include <QCoreApplication>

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

} // namespace pomarel
