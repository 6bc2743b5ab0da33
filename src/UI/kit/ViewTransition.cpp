#include "UI/kit/ViewTransition.h"

#include <QGraphicsEffect>
#include <QPainter>
#include <QWidget>
#include <array>
#include <cmath>

namespace pomarel {

namespace {

// Draws the widget (with its children) at the transition's look. The widget
// is drawn offscreen once per transition and that drawing is what every frame
// moves and fades: a frame costs one picture put in place, not the widget
// tree drawn anew. A transition is short; what changes inside the widget
// while it runs shows once it ends, when the widget draws directly again.
class LookEffect : public QGraphicsEffect {
public:
    explicit LookEffect(ViewTransition* owner)
        : m_owner(owner)
    { }

    // The look changed: its pixels, and its bounds when its offset moved
    // them. Telling Qt of new bounds repaints the view's whole parent (every
    // row of a list), so a fade that moves nothing repaints the view alone.
    void lookChanged()
    {
        const ViewLook look = m_owner ? m_owner->look() : ViewLook {};
        const QPointF reach(std::abs(look.offset.x()), std::abs(look.offset.y()));
        if (reach != m_reach) {
            m_reach = reach;
            updateBoundingRect();
        }
        update();
    }

    // A new transition starts: the widget is drawn anew at its next frame.
    void forgetDrawing() { m_drawing = {}; }

    QRectF boundingRectFor(const QRectF& rect) const override
    {
        const ViewLook look = m_owner ? m_owner->look() : ViewLook {};
        const qreal dx = std::abs(look.offset.x());
        const qreal dy = std::abs(look.offset.y());
        return rect.adjusted(-dx, -dy, dx, dy);
    }

protected:
    void draw(QPainter* painter) override
    {
        const ViewLook look = m_owner ? m_owner->look() : ViewLook {};
        if (look.isPlain()) {
            m_drawing = {};
            drawSource(painter);
            return;
        }
        if (look.opacity <= 0)
            return;
        const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
        // A widget laid out anew (its size changed), or moved to a screen of
        // another pixel density, is drawn anew; one resting at a look of its
        // own (no transition running) is drawn as it is now at every frame.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1;
        const bool running = m_owner && m_owner->isRunning();
        if (!running || m_drawing.isNull() || source != m_drawnSource || ratio != m_drawnRatio) {
            m_drawing = sourcePixmap(Qt::LogicalCoordinates, &m_drawnAt, QGraphicsEffect::NoPad);
            m_drawnSource = source;
            m_drawnRatio = ratio;
        }
        if (m_drawing.isNull())
            return;
        painter->save();
        painter->setOpacity(painter->opacity() * look.opacity);
        painter->setRenderHint(QPainter::SmoothPixmapTransform, look.scale != 1);
        QTransform transform;
        transform.translate(look.offset.x(), look.offset.y());
        if (look.scale != 1) {
            const QPointF anchor(source.center().x(), source.top());
            transform.translate(anchor.x(), anchor.y());
            transform.scale(look.scale, look.scale);
            transform.translate(-anchor.x(), -anchor.y());
        }
        painter->setTransform(transform, true);
        if (const std::optional<QColor> backdrop = m_owner ? m_owner->backdrop() : std::nullopt)
            painter->fillRect(QRectF(QPointF(m_drawnAt), m_drawing.deviceIndependentSize()), *backdrop);
        painter->drawPixmap(m_drawnAt, m_drawing);
        painter->restore();
    }

private:
    QPointer<ViewTransition> m_owner;
    // How far the bounds reach beyond the view's, as last told to Qt.
    QPointF m_reach;
    // The widget drawn offscreen for this transition, where it goes, and
    // the bounds and pixel density it was drawn at.
    QPixmap m_drawing;
    QPoint m_drawnAt;
    QRectF m_drawnSource;
    qreal m_drawnRatio = 1;
};

// What a frame at `look` shows of `view`, to the half pixel and to 1/32 of
// opacity: looks that round alike draw alike, so only one of them is drawn.
std::array<qint64, 4> shownLook(const ViewLook& look, const QWidget* view)
{
    const qreal halfPixels = 2 * view->devicePixelRatioF();
    const qreal width = std::max(view->width(), view->height());
    return {std::llround(look.opacity * 32), std::llround(look.offset.x() * halfPixels),
        std::llround(look.offset.y() * halfPixels), std::llround(look.scale * width * halfPixels)};
}

} // namespace

ViewLook ViewLook::between(const ViewLook& from, const ViewLook& to, qreal progress)
{
    auto mix = [progress](qreal a, qreal b) { return a + (b - a) * progress; };
    return {mix(from.opacity, to.opacity), QPointF(mix(from.offset.x(), to.offset.x()), mix(from.offset.y(), to.offset.y())),
        mix(from.scale, to.scale)};
}

ViewTransition::ViewTransition(QWidget* view)
    : QObject(view)
    , m_view(view)
{
    connect(&m_progress, &MotionValue::changed, this, &ViewTransition::apply);
    connect(&m_progress, &MotionValue::arrived, this, [this] {
        apply();
        settle();
    });
}

ViewTransition* ViewTransition::of(QWidget* view)
{
    if (auto* existing = view->findChild<ViewTransition*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new ViewTransition(view);
}

ViewLook ViewTransition::look() const
{
    return ViewLook::between(m_from, m_to, m_progress.value());
}

void ViewTransition::run(const ViewLook& from, const ViewLook& to, const Motion& motion, std::function<void()> finished)
{
    m_finished = std::move(finished);
    m_from = from;
    m_to = to;
    m_progress.setValue(0);
    redraw();
    if (Theme::instance().reduceMotion()) {
        finish();
        return;
    }
    apply();
    m_progress.animateTo(1, motion);
}

void ViewTransition::runTo(const ViewLook& to, const Motion& motion, std::function<void()> finished)
{
    run(look(), to, motion, std::move(finished));
}

void ViewTransition::finish()
{
    m_progress.setValue(1);
    apply();
    settle();
}

void ViewTransition::jumpTo(const ViewLook& look)
{
    m_finished = {};
    m_from = m_to = look;
    m_progress.setValue(1);
    redraw();
    apply();
}

void ViewTransition::setBackdrop(std::optional<DynamicColor> backdrop)
{
    if (backdrop == m_backdrop)
        return;
    m_backdrop = backdrop;
    if (m_effect)
        m_effect->update();
}

std::optional<QColor> ViewTransition::backdrop() const
{
    if (!m_backdrop || !m_view)
        return std::nullopt;
    return m_backdrop->resolve(m_view.data());
}

void ViewTransition::apply()
{
    if (!m_view)
        return;
    const ViewLook now = look();
    // Someone else may have given the widget another effect; then ours is gone.
    if (m_effect && m_view->graphicsEffect() != m_effect)
        m_effect = nullptr;
    if (now.isPlain() && !m_progress.isAnimating()) {
        if (m_effect)
            m_view->setGraphicsEffect(nullptr);
        m_shown.reset();
        return;
    }
    // A step too small to see draws no frame; the look it ends at is drawn.
    const std::array<qint64, 4> shown = shownLook(now, m_view);
    if (m_effect && shown == m_shown && m_progress.isAnimating())
        return;
    m_shown = shown;
    if (!m_effect) {
        m_effect = new LookEffect(this);
        m_view->setGraphicsEffect(m_effect);
    }
    static_cast<LookEffect*>(m_effect.data())->lookChanged();
}

void ViewTransition::redraw()
{
    // What the widget shows may have changed since the last transition.
    if (m_effect)
        static_cast<LookEffect*>(m_effect.data())->forgetDrawing();
    m_shown.reset();
}

void ViewTransition::settle()
{
    if (auto done = std::exchange(m_finished, {}))
        done();
}

} // namespace pomarel
