/*
 * Maps a tone to a translated name for screen readers and to a text colour. Both functions are
 * stateless switches without a default, so a new tone needs its own case in each.
 */
#include "UI/settings/SettingsToneStyle.h"

#include <QCoreApplication>

namespace pomarel::SettingsToneStyle {

QString accessibilityName(SettingsTone tone)
{
    switch (tone) {
    case SettingsTone::good:
        return QCoreApplication::translate("SettingsTone", "Active");
    case SettingsTone::waiting:
        return QCoreApplication::translate("SettingsTone", "Needs you");
    case SettingsTone::attention:
        return QCoreApplication::translate("SettingsTone", "Needs attention");
    case SettingsTone::problem:
        return QCoreApplication::translate("SettingsTone", "Problem");
    case SettingsTone::off:
        return QCoreApplication::translate("SettingsTone", "Inactive");
    }
    // Reached only by a value outside the cases above, which gets an empty name.
    return {};
}

DynamicColor emphasis(SettingsTone tone)
{
    switch (tone) {
    case SettingsTone::good:
        return Palette::green;
    case SettingsTone::waiting:
        // The same text amber as the status card's badge in this tone.
        return Palette::amberText;
    case SettingsTone::attention:
        return Palette::orange;
    case SettingsTone::problem:
        return Palette::red;
    case SettingsTone::off:
        return Palette::ink2;
    }
    return Palette::ink2;
}

} // namespace pomarel::SettingsToneStyle
