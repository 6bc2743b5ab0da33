#pragma once

#include "UI/settings/SettingsRow.h"

namespace pomarel {

class SignalSwitch;

// A settings row whose control is a switch named by the row's title.
class SettingsToggle : public SettingsRow {
    Q_OBJECT
public:
    SettingsToggle(const QString& title, std::optional<Info> info = std::nullopt, QWidget* parent = nullptr);
    SignalSwitch* toggle() const;
};

} // namespace pomarel
