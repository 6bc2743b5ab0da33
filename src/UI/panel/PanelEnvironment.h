#pragma once

#include <functional>

namespace pomarel {

class AccountManager;
class AppSettings;
class PanelMonitor;
class PanelView;
class SharedPlanStore;

// The models every presentation of the panel is given, in the order the
// panel's views take them, and how the tabs, footer and overlays of the panel
// are filled in.
struct PanelEnvironment {
    PanelMonitor* monitor = nullptr;
    AppSettings* settings = nullptr;
    AccountManager* account = nullptr;
    SharedPlanStore* sharedPlan = nullptr;
    // Called once for each panel that is made, after its shell is built.
    std::function<void(PanelView&)> populate;

    // The shell reads the monitor and the settings; the account and shared
    // plan are handed on to the views that read them.
    bool isComplete() const { return monitor && settings; }
};

} // namespace pomarel
