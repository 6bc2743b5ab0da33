/*
 * Clicks the tray icon through a stored callback and returns the focus once the panel closes. A
 * shortcut toggle that is about to open the panel stores the focused window in s_handBack, then
 * clicks and puts an event filter on the panel. The panel's next Hide event runs panelDidClose(),
 * which uses up that stored window whether or not it activates it. The button, the environment and
 * the stored window are static, so setButton() must come before a toggle can work.
 */
#include "PomarelApp/PanelToggler.h"

#include "Platform/X11ActiveWindow.h"

#include <QApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QWidget>

Q_LOGGING_CATEGORY(lcToggler, "pomarel.app")

namespace pomarel {

namespace {

constexpr char kWatchedProperty[] = "pomarelToggleWatched";

// Reports each hiding of the panel window to the toggler.
class CloseReporter final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            PanelToggler::panelDidClose();
        return QObject::eventFilter(watched, event);
    }
};

// The live environment is built once, on first use. When one has been set, the reference points
// into s_environment, so it holds only until the next setEnvironment().
const PanelToggler::Environment& environment(const std::optional<PanelToggler::Environment>& set)
{
    static const PanelToggler::Environment live = PanelToggler::Environment::live();
    return set ? *set : live;
}

// A window that stands on its own on screen: not a popup, tool tip or other
// borderless helper.
bool isTitled(const QWidget* widget)
{
    const Qt::WindowType type = widget->windowType();
    return (type == Qt::Window || type == Qt::Dialog) && !(widget->windowFlags() & Qt::FramelessWindowHint);
}

} // namespace

PanelToggler::Environment PanelToggler::Environment::live()
{
    Environment environment;
    environment.activeWindow = &X11ActiveWindow::active;
    environment.activate = &X11ActiveWindow::activate;
    environment.isOwnWindow = [](quint32 window) {
        for (const QWidget* widget : QApplication::topLevelWidgets()) {
            // The created check must come first: winId() would make a native window for a widget
            // that has none yet.
            if (widget->testAttribute(Qt::WA_WState_Created) && quint32(widget->winId()) == window)
                return true;
        }
        return false;
    };
    return environment;
}

void PanelToggler::setButton(std::optional<Button> button)
{
    s_button = std::move(button);
}

void PanelToggler::setEnvironment(Environment environment)
{
    s_environment = std::move(environment);
}

bool PanelToggler::hasButton()
{
    return s_button && s_button->click;
}

bool PanelToggler::toggle(bool fromShortcut)
{
    if (!hasButton()) {
        qCWarning(lcToggler) << "Pomarel: status item button not found, cannot toggle the panel";
        return false;
    }
    const Environment& env = environment(s_environment);
    // Read before the click, which can move the focus. A toggle that closes the panel stores
    // nothing.
    if (fromShortcut && !isPanelShown() && !hasOtherWindowOnScreen()) {
        const std::optional<quint32> front = env.activeWindow();
        // When Pomarel already has the focus there is nothing to give back.
        if (front && !env.isOwnWindow(*front))
            s_handBack = front;
    }
    s_button->click();
    // Asked for after the click, since the first click may be what makes the panel.
    if (QWidget* panel = s_button->panel ? s_button->panel() : nullptr)
        watchClose(panel);
    return true;
}

void PanelToggler::panelDidClose()
{
    QWidget* const panel = s_button && s_button->panel ? s_button->panel() : nullptr;
    const QWidget* key = QApplication::activeWindow();
    const bool otherKey = key && key->isVisible() && key != panel;
    // Copied and cleared before any return, so one stored window serves a single close.
    const std::optional<quint32> taken = s_handBack;
    s_handBack.reset();
    if (!taken || otherKey)
        return;
    const Environment& env = environment(s_environment);
    // Only while the focus is still Pomarel's (or nobody's): a user who moved
    // on to another program keeps it.
    const std::optional<quint32> front = env.activeWindow();
    // With 7 stored, a foreign window 9 in front keeps the focus; 7 itself, an own window or none
    // leads to activation.
    if (front && *front != *taken && !env.isOwnWindow(*front))
        return;
    env.activate(*taken);
}

bool PanelToggler::isPanelShown()
{
    const QWidget* panel = s_button && s_button->panel ? s_button->panel() : nullptr;
    return panel && panel->isVisible();
}

bool PanelToggler::hasOtherWindowOnScreen()
{
    const QWidget* panel = s_button && s_button->panel ? s_button->panel() : nullptr;
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != panel && widget->isVisible() && isTitled(widget))
            return true;
    }
    return false;
}

void PanelToggler::watchClose(QWidget* panel)
{
    // Every toggle comes through here; the mark stops a second filter from reporting each hide
    // twice.
    if (panel->property(kWatchedProperty).toBool())
        return;
    panel->setProperty(kWatchedProperty, true);
    panel->installEventFilter(new CloseReporter(panel));
}

} // namespace pomarel
