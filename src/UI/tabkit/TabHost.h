#pragma once

#include "UI/kit/Confirmation.h"
#include "UI/tabkit/PanelTab.h"

#include <QString>
#include <optional>

namespace pomarel {

// The panel as a tab sees it: the search text it keeps for each tab (across
// the tab's rebuilds, emptied when the panel hides), whether the lists take
// keys (no card covers them), and the one confirmation card it shows. What
// the panel tells its tabs back (a new search text, a reset, keys taken
// away) reaches them through their own functions, tied where the panel is
// put together. The host outlives the tabs it shows.
class TabHost {
public:
    virtual QString query(PanelTab tab) const = 0;
    // Reports back through the tab's own function for a new search text.
    virtual void setQuery(PanelTab tab, const QString& query) = 0;
    virtual bool handlesKeys() const = 0;
    virtual const std::optional<Confirmation>& confirmation() const = 0;
    virtual void confirm(Confirmation confirmation) = 0;
    virtual void dismissConfirmation() = 0;

protected:
    ~TabHost() = default;
};

} // namespace pomarel
