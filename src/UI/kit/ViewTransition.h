#pragma once

#include "UI/kit/MotionValue.h"
#include "UI/kit/Theme.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <array>
#include <functional>
#include <optional>

class QGraphicsEffect;
class QWidget;

namespace pomarel {

// How a view is drawn part-way through a transition: its opacity, how far it
// is moved from its place, and its scale about its top centre.
struct ViewLook {
    qreal opacity = 1;
    QPointF offset;
    qreal scale = 1;

    bool isPlain() const { return opacity >= 1 && offset.isNull() && scale == 1; }
    bool operator==(const ViewLook&) const = default;
    static ViewLook between(const ViewLook& from, const ViewLook& to, qreal progress);
};

// The one transition of a widget: one drawing effect and one animation, made
// on first use and kept, so a transition may be started again at any moment
// (the new one takes over, nothing is left writing to a discarded effect).
// The widget draws directly again once it rests at its plain look. While a
// transition runs the widget is drawn once and its frames move and fade that
// drawing, each frame a step big enough to see. Under Reduce Motion a
// transition ends at once.
class ViewTransition : public QObject {
    Q_OBJECT
public:
    // The widget's transition, made on first use; it lives as long as the widget.
    static ViewTransition* of(QWidget* view);

    // The look drawn now.
    ViewLook look() const;
    // The look the transition runs to (or rests at).
    ViewLook target() const { return m_to; }
    bool isRunning() const { return m_progress.isAnimating(); }

    // Runs from `from` to `to` with `motion`; `finished` runs once the look
    // reaches `to` (at once under Reduce Motion). A transition that is taken
    // over by a new one does not run its `finished`.
    void run(const ViewLook& from, const ViewLook& to, const Motion& motion, std::function<void()> finished = {});
    // Runs from the look drawn now to `to`.
    void runTo(const ViewLook& to, const Motion& motion, std::function<void()> finished = {});
    // Ends the transition at its target look now, running its `finished`.
    void finish();
    // Shows `look` at once, dropping any transition and its `finished`.
    void jumpTo(const ViewLook& look);

    // What the widget is drawn on while it is drawn at a look of its own:
    // one that slides over others on the background colour of what holds
    // them covers them as a card would, where its transparent parts would
    // let their texts show through its own. None: drawn on nothing.
    void setBackdrop(std::optional<DynamicColor> backdrop);
    std::optional<QColor> backdrop() const;

private:
    explicit ViewTransition(QWidget* view);
    void apply();
    // Draws the widget anew at the next frame.
    void redraw();
    void settle();

    QPointer<QWidget> m_view;
    QPointer<QGraphicsEffect> m_effect;
    ViewLook m_from;
    ViewLook m_to;
    MotionValue m_progress {1};
    std::function<void()> m_finished;
    std::optional<DynamicColor> m_backdrop;
    // The look last drawn, rounded to what a frame can show; none while
    // the widget draws directly.
    std::optional<std::array<qint64, 4>> m_shown;
};

} // namespace pomarel
