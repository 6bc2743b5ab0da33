/*
 * Climbs the parent chain from a widget, itself included, and hands the request to the nearest one
 * that implements SettingsNavigation.
 */
#include "UI/settings/SettingsNavigation.h"

#include <QWidget>

namespace pomarel {

bool SettingsNavigation::select(QWidget* from, SettingsTab tab)
{
    for (QWidget* w = from; w; w = w->parentWidget()) {
        // The interface is no QWidget, so only a dynamic_cast can find it from one.
        if (auto* navigation = dynamic_cast<SettingsNavigation*>(w)) {
            navigation->selectTab(tab);
            return true;
        }
    }
    return false;
}

} // namespace pomarel
