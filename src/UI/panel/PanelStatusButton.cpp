/*
 * Stores the process-wide tray icon hooks, announces when the icon comes or goes, and runs the
 * click hook on request.
 */
#include "UI/panel/PanelStatusButton.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPanel, "pomarel.panel")

namespace pomarel {

PanelStatusButton& PanelStatusButton::shared()
{
    // Never deleted, so it is still there for calls made while the program ends.
    static auto* button = new PanelStatusButton;
    return *button;
}

void PanelStatusButton::setButton(std::function<void()> click, std::function<QRect()> geometry)
{
    const bool was = hasStatusButton();
    clickStatusButton = std::move(click);
    statusButtonGeometry = std::move(geometry);
    // Swapping one click hook for another is not signalled.
    if (hasStatusButton() != was)
        Q_EMIT shared().availabilityChanged(hasStatusButton());
}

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
