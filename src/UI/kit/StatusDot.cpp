#include "UI/kit/StatusDot.h"

#include "UI/kit/AccessibleRole.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

namespace pomarel {

namespace {

constexpr qreal ringFactor = 2.7;

// One timer repaints every ring on screen, and only while there is one. All
// rings beat in step, so one tick serves them all. A ring is drawn again
// once some pixel of it would change by as much as half a pixel of its edge
// changes it at the start of the beat, where the ring is strongest: the
// change of its opacity plus the band its edge swept, at the stronger of
// the two opacities. That is about 15 frames a second at the start, where
// the ring grows fastest, and more and more rarely as it slows and fades, so
// that no frame jumps further than the first. The rings are cleared once
// when they vanish, and the timer sleeps through the rest of the beat, when a
// ring is hidden behind its dot.
class RingTicker : public QObject {
public:
    static constexpr double visibleUntil = 0.7 * PulseBeat::period;
    // Half a pixel of the edge at the opacity the ring starts with.
    static constexpr double visibleStep = 0.5 * 0.45;

    static RingTicker& shared()
    {
        static auto* ticker = new RingTicker;
        return *ticker;
    }
    void add(PulseRing* ring)
    {
        m_rings.insert(ring);
        ring->beat();
        if (!m_timer.isActive())
            schedule();
    }
    void remove(PulseRing* ring)
    {
        m_rings.remove(ring);
        if (m_rings.isEmpty()) {
            m_timer.stop();
            repaintWaiting();
        }
    }
    int count() const { return int(m_rings.size()); }

    // While the rings beat, a repaint that can wait is made with their next
    // frame: the event loop wakes, and the window is painted and sent to
    // the screen, once for both.
    void updateWithBeat(QWidget* widget)
    {
        if (!m_timer.isActive()) {
            widget->update();
            return;
        }
        if (!m_waiting.contains(widget))
            m_waiting.append(widget);
    }

    // The times into a beat at which a ring around a dot of `dotSize` is
    // drawn again, the last one clearing it.
    static QList<double> frameTimes(qreal dotSize)
    {
        QList<double> times;
        PulseBeat::Frame drawn = PulseBeat::at(0);
        for (int ms = 1; ms < int(visibleUntil * 1000); ++ms) {
            const PulseBeat::Frame frame = PulseBeat::at(ms / 1000.0);
            const double swept = std::min(1.0, std::abs(frame.scale - drawn.scale) * dotSize / 2);
            const double change
                = std::abs(frame.opacity - drawn.opacity) + std::max(frame.opacity, drawn.opacity) * swept;
            if (change >= visibleStep) {
                times.append(ms / 1000.0);
                drawn = frame;
            }
        }
        times.append(visibleUntil);
        return times;
    }

private:
    RingTicker()
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            for (PulseRing* ring : std::as_const(m_rings))
                ring->beat();
            repaintWaiting();
            schedule();
        });
    }
    void repaintWaiting()
    {
        for (const QPointer<QWidget>& widget : std::exchange(m_waiting, {})) {
            if (widget)
                widget->update();
        }
    }
    // The next frame of the beat under way, or the first of the next beat.
    void schedule()
    {
        if (m_rings.isEmpty())
            return;
        qreal largest = 0;
        for (const PulseRing* ring : std::as_const(m_rings))
            largest = std::max(largest, ring->dotSize());
        if (largest != m_timesFor || m_times.isEmpty()) {
            m_times = frameTimes(largest);
            m_timesFor = largest;
        }
        const double t = std::fmod(PulseBeat::now(), PulseBeat::period);
        // A tick that comes a little early does not draw the same frame twice.
        const auto after = std::upper_bound(m_times.cbegin(), m_times.cend(), t + 0.002);
        const double next = after != m_times.cend() ? *after : PulseBeat::period + m_times.first();
        m_timer.start(std::max(1, int(std::ceil((next - t) * 1000))));
    }

    QTimer m_timer;
    QSet<PulseRing*> m_rings;
    QList<QPointer<QWidget>> m_waiting;
    QList<double> m_times;
    qreal m_timesFor = 0;
};

// The standard ease-out curve, the cubic Bézier from (0, 0) through the
// control points (0, 0) and (0.58, 1) to (1, 1): progress at time `t`.
double easeOut(double t)
{
    auto x = [](double u) { return 3 * (1 - u) * u * u * 0.58 + u * u * u; };
    auto y = [](double u) { return 3 * (1 - u) * u * u + u * u * u; };
    double lo = 0;
    double hi = 1;
    for (int i = 0; i < 30; ++i) {
        const double mid = (lo + hi) / 2;
        (x(mid) < t ? lo : hi) = mid;
    }
    return y((lo + hi) / 2);
}

} // namespace

namespace PulseBeat {

Frame at(double seconds)
{
    double t = std::fmod(seconds, period) / period;
    if (t < 0)
        t += 1;
    auto lerp = [](double a, double b, double f) { return a + (b - a) * f; };
    if (t < 0.7) {
        const double f = easeOut(t / 0.7);
        return {lerp(1, ringFactor, f), lerp(0.45, 0, f)};
    }
    if (t < 0.85)
        return {lerp(ringFactor, 1, (t - 0.7) / 0.15), 0};
    return {1, lerp(0, 0.45, (t - 0.85) / 0.15)};
}

double now()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return double(clock.nsecsElapsed()) / 1e9;
}

} // namespace PulseBeat

StatusDot::StatusDot(DynamicColor color, bool pulses, qreal size, std::optional<QString> label, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
    , m_from(color)
    , m_pulses(pulses)
    , m_size(size)
    , m_label(std::move(label))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    applyLabel();
    connect(&m_colorMix, &MotionValue::changed, this, qOverload<>(&QWidget::update));
    connect(&Theme::instance(), &Theme::reduceMotionChanged, this, &StatusDot::updateRing);
}

StatusDot::StatusDot(AgentStatus status, qreal size, QWidget* parent)
    : StatusDot(color(status), status == AgentStatus::working, size, title(status), parent)
{ }

StatusDot::~StatusDot()
{
    delete m_ring;
}

DynamicColor StatusDot::color(AgentStatus status)
{
    switch (status) {
    case AgentStatus::waiting:
        return Palette::amber;
    case AgentStatus::working:
        return Palette::green;
    case AgentStatus::ready:
        return Palette::blue;
    case AgentStatus::idle:
        return Palette::idle;
    case AgentStatus::paused:
        return Palette::orange;
    }
    return Palette::idle;
}

void StatusDot::setColor(DynamicColor color)
{
    if (color == m_color)
        return;
    m_from = m_color;
    m_color = color;
    m_colorMix.setValue(0);
    m_colorMix.animateTo(1, Motion::color);
    if (m_ring)
        m_ring->update();
    update();
}

void StatusDot::setPulses(bool pulses)
{
    if (pulses == m_pulses)
        return;
    m_pulses = pulses;
    updateRing();
}

void StatusDot::setStatus(AgentStatus status)
{
    setColor(color(status));
    setPulses(status == AgentStatus::working);
    m_label = title(status);
    applyLabel();
}

void StatusDot::applyLabel()
{
    setAccessibleName(m_label.value_or(QString()));
    // Without a label the dot is a picture with nothing to say.
    AccessibleRole::set(this, m_label ? QAccessible::StaticText : QAccessible::Graphic);
}

QSize StatusDot::sizeHint() const
{
    const int side = int(std::ceil(m_size));
    return {side, side};
}

bool StatusDot::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        updateRing();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        placeRing();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void StatusDot::updateRing()
{
    const bool wanted = m_pulses && !Theme::instance().reduceMotion() && parentWidget() && isVisible();
    if (!wanted) {
        delete m_ring;
        return;
    }
    if (m_ring && m_ring->parentWidget() != parentWidget())
        delete m_ring;
    if (!m_ring) {
        m_ring = new PulseRing(this, parentWidget());
        m_ring->show();
    }
    placeRing();
}

void StatusDot::placeRing()
{
    if (!m_ring)
        return;
    const int side = int(std::ceil(m_size * ringFactor));
    const QPointF centre = QRectF(geometry()).center();
    m_ring->setGeometry(int(std::round(centre.x() - side / 2.0)), int(std::round(centre.y() - side / 2.0)), side, side);
    m_ring->stackUnder(this);
}

void StatusDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal mix = m_colorMix.value();
    const QColor fill = mix >= 1 ? m_color.resolve(this) : mixColors(m_from.resolve(this), m_color.resolve(this), mix);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const QRectF box(QPointF(0, 0), QSizeF(m_size, m_size));
    painter.drawEllipse(box.translated((width() - m_size) / 2, (height() - m_size) / 2));
}

PulseRing::PulseRing(StatusDot* dot, QWidget* parent)
    : QWidget(parent)
    , m_dot(dot)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    AccessibleRole::set(this, QAccessible::Graphic);
    setAccessibleName({});
}

int PulseRing::beating()
{
    return RingTicker::shared().count();
}

void PulseRing::updateWithBeat(QWidget* widget)
{
    RingTicker::shared().updateWithBeat(widget);
}

QList<double> PulseRing::frameTimes(qreal dotSize)
{
    return RingTicker::frameTimes(dotSize);
}

qreal PulseRing::dotSize() const
{
    return m_dot ? m_dot->dotSize() : 0;
}

PulseRing::~PulseRing()
{
    RingTicker::shared().remove(this);
}

void PulseRing::showEvent(QShowEvent* event)
{
    RingTicker::shared().add(this);
    QWidget::showEvent(event);
}

void PulseRing::hideEvent(QHideEvent* event)
{
    RingTicker::shared().remove(this);
    QWidget::hideEvent(event);
}

void PulseRing::paint(QPainter& painter, QPointF centre, qreal dotSize, const QColor& color, PulseBeat::Frame beat)
{
    if (beat.opacity <= 0)
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(scaledAlpha(color, beat.opacity));
    const qreal d = dotSize * beat.scale;
    painter.drawEllipse(centre, d / 2, d / 2);
}

QRect PulseRing::extent(PulseBeat::Frame beat) const
{
    if (beat.opacity <= 0)
        return {};
    // The circle with a pixel around it for its smoothed edge.
    const qreal radius = dotSize() * beat.scale / 2 + 1;
    const QPointF centre = QRectF(rect()).center();
    return QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius).toAlignedRect() & rect();
}

QRect PulseRing::inSight() const
{
    // Its own rectangle as far as every enclosing widget shows it. Cheaper
    // than the visible region, which looks at every sibling on the way up
    // (a long list's every row) for each ring at each frame; a ring under an
    // overlay is only drawn over again.
    QRect area = rect();
    QPoint offset;
    for (const QWidget* w = this; w && !area.isEmpty(); w = w->parentWidget()) {
        area &= w->rect().translated(offset);
        if (w->isWindow())
            break;
        offset -= w->pos();
    }
    return area;
}

void PulseRing::beat()
{
    // Only where the ring was and where it is now: early in the beat the
    // ring hugs its dot and leaves the row's texts beside it alone. A ring
    // the list has scrolled out of sight asks for nothing.
    m_shown = PulseBeat::at(PulseBeat::now());
    const QRect now = extent(m_shown);
    const QRect before = std::exchange(m_drawn, now);
    const QRect sight = inSight();
    if (sight.isEmpty())
        return;
    if (!before.isEmpty())
        update(before & sight);
    if (!now.isEmpty() && !before.contains(now))
        update(now & sight);
}

void PulseRing::paintEvent(QPaintEvent*)
{
    if (!m_dot)
        return;
    // The frame its repaint was asked for, so that what is drawn stays
    // within what was repainted.
    const PulseBeat::Frame beat = m_shown;
    if (beat.opacity <= 0)
        return;
    QPainter painter(this);
    // The ring takes the dot's colour at once, without the dot's fade.
    paint(painter, QRectF(rect()).center(), m_dot->dotSize(), m_dot->dotColor().resolve(this), beat);
}

} // namespace pomarel
