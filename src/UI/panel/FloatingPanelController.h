#pragma once

#include "UI/panel/PanelEnvironment.h"
#include "UI/panel/PanelView.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <optional>

class QTimer;

namespace pomarel {

// Owns the detached presentation: a frameless floating window that stays
// above other windows on every desktop and holds PanelView(isDetached: true).
// It is built once, on first use, and kept for the life of the process;
// hiding only hides it. The panel's frame is remembered (under the settings key
// "PomarelFloatingPanel") and put back, on a visible screen, after a relaunch.
// Detaching records that the panel is detached and reattaching the opposite;
// only the user's own choice is remembered, so a floating window shown for
// want of a tray host leaves the choice as it was. Main thread only.
class FloatingPanelController : public QObject {
    Q_OBJECT
public:
    static FloatingPanelController& shared();

    // The models, handed over when launching has finished.
    void setEnvironment(PanelEnvironment environment);
    const PanelEnvironment& environment() const { return m_environment; }

    // Hides a visible floating window, else shows it. Without a tray icon the
    // floating window is the only way to the panel, so it only comes forward.
    void toggleVisibility();
    // Shows the floating window (at `frame` when given) and brings it to the
    // front with the focus.
    void show(std::optional<QRect> frame = std::nullopt);
    // The user detached the panel: records it and shows the floating window.
    void detach(std::optional<QRect> frame = std::nullopt);
    // Records that the panel is attached and hides the floating window.
    void reattach();

    QWidget* window() const { return m_window; }
    PanelView* panel() const { return m_panel; }
    // The panel's place on screen (the window around it also holds its
    // shadow); empty before the window is made.
    QRect panelFrame() const;
    bool isVisible() const;

    // The settings key of the remembered frame.
    static inline const QString frameKey = QStringLiteral("PomarelFloatingPanel");
    // `frame` moved (not resized) onto the screen area it overlaps most, or
    // centred on `fallback` when it overlaps none of `screens`.
    static QRect clampToScreens(const QRect& frame, const QList<QRect>& screens, const QRect& fallback);

    // Closes and forgets the window and the models (at quit; tests start
    // from scratch with it).
    void discard();

private:
    FloatingPanelController() = default;
    QWidget* makePanelIfNeeded();
    // Moves the window so that the panel's top-left corner is at `topLeft`.
    void placePanel(QPoint topLeft);
    std::optional<QRect> storedFrame() const;
    void storeFrame();

    PanelEnvironment m_environment;
    QPointer<QWidget> m_window;
    QPointer<PanelView> m_panel;
    QTimer* m_saveTimer = nullptr;
};

} // namespace pomarel
