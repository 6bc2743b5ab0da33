#pragma once

#include "Model/SettingsTone.h"
#include "UI/kit/Theme.h"

#include <QString>

namespace pomarel::SettingsToneStyle {

// "Active", "Needs you", "Needs attention", "Problem", "Inactive".
QString accessibilityName(SettingsTone tone);
// The colour of a headline's bold words in this tone.
DynamicColor emphasis(SettingsTone tone);

} // namespace pomarel::SettingsToneStyle
