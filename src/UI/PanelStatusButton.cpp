/*
 * Passes a toggle request to the installed click hook, or logs a warning and returns false when
 * none is set.
 */
#include "UI/PanelStatusButton.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPanel, "pomarel.panel")

namespace pomarel {

bool PanelStatusButton::toggleAttached()
{
    if (!clickStatusButton) {
        qCWarning(lcPanel) << "Pomarel: status item button not found, cannot toggle the panel";
        return false;
    }
    clickStatusButton();
    return true;
}

} // namespace pomarel
