#pragma once

#include <QObject>
#include <QRect>
#include <functional>

namespace pomarel {

// How the panel reaches the tray icon that opens its attached presentation.
// The application installs the hooks when it has a tray icon; without a tray
// host they stay empty and the panel lives in its floating window. Whoever
// depends on the icon (the floating window's pin) follows availabilityChanged.
class PanelStatusButton : public QObject {
    Q_OBJECT
public:
    // The one object that tells of changes.
    static PanelStatusButton& shared();

    // Toggles the attached panel as a click on the tray icon does: opens it
    // when closed, closes it when open.
    static inline std::function<void()> clickStatusButton;
    // The tray icon's place on screen (empty when unknown).
    static inline std::function<QRect()> statusButtonGeometry;
    // Called when the attached panel stopped being visible.
    static inline std::function<void()> onPanelDidClose;
    // Forgets the window that would get the focus back when the attached
    // panel closes (a detach closes it without handing the focus back).
    static inline std::function<void()> forgetHandBack;

    // Installs the tray icon's hooks (empty ones: there is no icon) and tells
    // of the change.
    static void setButton(std::function<void()> click, std::function<QRect()> geometry);

    static bool hasStatusButton() { return bool(clickStatusButton); }
    // Clicks the tray icon; without one writes "Pomarel: status item button
    // not found, cannot toggle the panel" to the log and returns false.
    static bool toggleAttached();
    static void panelDidClose()
    {
        if (onPanelDidClose)
            onPanelDidClose();
    }

Q_SIGNALS:
    // The tray icon came or went.
    void availabilityChanged(bool available);

private:
    PanelStatusButton() = default;
};

} // namespace pomarel
