#pragma once

#include "UI/kit/MotionValue.h"

#include <QAbstractButton>

namespace pomarel {

class PointerHoverTracker;

// What every button of the kit shares: a hover state animated with
// Motion::hover (ending also when a list scrolls under a still pointer, where
// asked), the press feedback (scaled to 0.97 about the centre, unless Reduce
// Motion is on), 45 % opacity while disabled, the whole widget as the hit
// area, and the keyboard: Tab reaches it, Space and Return press it
// (ReturnPress), and a focus the
// keyboard gave it is ringed (a click gives it none). Subclasses paint their
// look in paintEvent(); the ring is drawn over it.
class KitButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class HoverTracking {
        plain, // the toolkit's enter and leave
        pointer, // PointerHoverTracker: also ends when the frame moves away
    };
    explicit KitButton(HoverTracking tracking, QWidget* parent = nullptr);
    ~KitButton() override;

    bool isHovering() const { return m_hovering; }
    // The help text, shown as written in the tooltip and spoken as the name.
    void setHelp(const QString& help);

    // Drives hover from outside (tests, and callers whose hover the toolkit
    // cannot see).
    void setHovering(bool hovering);

protected:
    // 0 … 1: how far the hover look has come.
    qreal hoverAmount() const { return m_hover.value(); }
    // The hover look applies only while enabled.
    qreal activeHover() const { return isEnabled() ? hoverAmount() : 0.0; }
    // Sets the opacity and the press scale on `painter`.
    void applyChrome(QPainter& painter) const;

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    HoverTracking m_tracking;
    bool m_hovering = false;
    MotionValue m_hover {0};
    MotionValue m_press {1};
    PointerHoverTracker* m_tracker = nullptr;
};

} // namespace pomarel
