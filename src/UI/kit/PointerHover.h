#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <functional>
#include <optional>

class QWidget;

namespace pomarel {

// The hover state of one view: whether the pointer is over it and where it
// was last seen, in window coordinates.
struct PointerHover {
    bool isHovering = false;
    std::optional<QPointF> pointer;
    bool operator==(const PointerHover&) const = default;
};

// Reports hover on and off for a widget, and also ends the hover when the
// widget's frame moves away from a pointer that stands still (a list that
// scrolls or whose rows move under it), which plain enter and leave events
// miss. The action runs only on a change, never twice with the same value.
class PointerHoverTracker : public QObject {
    Q_OBJECT
public:
    PointerHoverTracker(QWidget* target, std::function<void(bool)> action);

    const PointerHover& state() const { return m_hover; }

    // The steps of the state machine, in window coordinates; the event filter
    // feeds them, and tests may too.
    void pointerActive(QPointF windowPoint);
    void pointerEnded();
    void frameChanged(const QRectF& windowFrame);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchAncestors();
    void unwatchAncestors();
    void scheduleFrameCheck();
    QRectF currentFrame() const;

    QPointer<QWidget> m_target;
    std::function<void(bool)> m_action;
    PointerHover m_hover;
    QRectF m_lastFrame;
    bool m_checkPending = false;
    QList<QPointer<QWidget>> m_watched;
};

// Applies a PointerHoverTracker to `widget`; it lives as long as the widget.
// A widget whose action touches its own members deletes the tracker in its
// destructor: the base widget's destruction may still send it a leave.
PointerHoverTracker* onPointerHover(QWidget* widget, std::function<void(bool)> action);

} // namespace pomarel
