#pragma once

#include "Model/SettingsTab.h"

class QWidget;

namespace pomarel {

// What the settings window offers the views inside it: switching to another
// section. A page asks through `select(from, tab)`, which finds the window
// around it; outside a settings window the request does nothing.
class SettingsNavigation {
public:
    virtual ~SettingsNavigation() = default;
    virtual void selectTab(SettingsTab tab) = 0;

    // Switches the settings window that holds `from` to `tab`; false (and
    // nothing changes) when `from` is not inside one.
    static bool select(QWidget* from, SettingsTab tab);
};

} // namespace pomarel
