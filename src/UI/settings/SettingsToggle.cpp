/*
 * Builds a settings row around a switch it creates itself.
 */
#include "UI/settings/SettingsToggle.h"

#include "UI/settings/SignalSwitch.h"

namespace pomarel {

SettingsToggle::SettingsToggle(const QString& title, std::optional<Info> info, QWidget* parent)
    : SettingsRow(title, std::move(info), SettingsRowReading::control, new SignalSwitch(title), parent)
{
}

SignalSwitch* SettingsToggle::toggle() const
{
    // The constructor passed a SignalSwitch as the control, which is what makes the unchecked cast
    // valid.
    return static_cast<SignalSwitch*>(control());
}

} // namespace pomarel
