#pragma once

#include <QtGlobal>
#include <functional>
#include <optional>

class QWidget;

namespace pomarel {

// Opens and closes the tray panel from code, as a click on the tray icon
// would; the panel hot key uses it. Because a hot key works while another
// program has the focus, opening from a shortcut remembers the window that had
// the focus, and when the panel closes that window gets it back, unless one of
// Pomarel's own windows took the focus meanwhile.
//
// Process-wide, main thread only.
class PanelToggler {
public:
    // The tray icon, as far as toggling needs it.
    struct Button {
        std::function<void()> click; // opens the panel, or closes it when open
        std::function<QWidget*()> panel; // the panel window hanging from the icon, if made
    };

    // The desktop's focus. The defaults use X11's _NET_ACTIVE_WINDOW.
    struct Environment {
        std::function<std::optional<quint32>()> activeWindow;
        std::function<bool(quint32 window)> activate; // false when the window is gone
        std::function<bool(quint32 window)> isOwnWindow; // one of Pomarel's top-level windows
        static Environment live();
    };

    PanelToggler() = delete;

    // The tray icon to click; none before the icon exists.
    static void setButton(std::optional<Button> button);
    static void setEnvironment(Environment environment);

    // Clicks the icon; false (and a console line) when there is none.
    static bool toggle(bool fromShortcut);
    // Whether there is an icon to click.
    static bool hasButton();
    // The panel window has just closed.
    static void panelDidClose();

    // The window to give the focus back to when the panel closes.
    static std::optional<quint32> handBack() { return s_handBack; }
    static void forgetHandBack() { s_handBack.reset(); }

private:
    static bool isPanelShown();
    static bool hasOtherWindowOnScreen();
    static void watchClose(QWidget* panel);

    static inline std::optional<Button> s_button;
    static inline std::optional<Environment> s_environment;
    static inline std::optional<quint32> s_handBack;
};

} // namespace pomarel
