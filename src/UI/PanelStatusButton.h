#pragma once

#include <QRect>
#include <functional>

namespace pomarel {

// How the panel reaches the tray icon that opens its attached presentation.
// The application installs the hooks when it has a tray icon; without a tray
// host they stay empty and the panel lives in its floating window.
struct PanelStatusButton {
    // Toggles the attached panel as a click on the tray icon does: opens it
    // when closed, closes it when open.
    static inline std::function<void()> clickStatusButton;
    // The tray icon's place on screen (empty when unknown).
    static inline std::function<QRect()> statusButtonGeometry;
    // Called when the attached panel stopped being visible.
    static inline std::function<void()> onPanelDidClose;

    static bool hasStatusButton() { return bool(clickStatusButton); }
    // Clicks the tray icon; without one writes "Pomarel: status item button
    // not found, cannot toggle the panel" to the log and returns false.
    static bool toggleAttached();
    static void panelDidClose()
    {
        if (onPanelDidClose)
            onPanelDidClose();
    }
};

} // namespace pomarel
