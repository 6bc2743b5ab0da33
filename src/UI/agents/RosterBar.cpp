/*
 * Draws agent counts as proportional segments and reports which one was clicked. Counts and filter
 * are the state: layout() turns the counts into target rectangles, the motion values travel
 * towards them, and painting and hit testing read those moving values. Invisible child elements
 * mirror the segments for assistive technologies and call the same callback as a click. A click
 * does not change the filter here; the bar shows a new selection after setFilter() is called.
 */
#include "UI/agents/RosterBar.h"

#include "UI/kit/AccessibleRole.h"
#include "UI/kit/Shapes.h"
#include "UI/kit/Theme.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace pomarel {

int bucketCount(const AgentCounts& counts, AgentBucket bucket)
{
    switch (bucket) {
    case AgentBucket::waiting:
        return counts.waiting;
    case AgentBucket::working:
        return counts.working;
    case AgentBucket::idle:
        return counts.idle;
    }
    return 0;
}

// Without a filter nothing matches, so no segment is ringed or dimmed.
bool bucketMatches(AgentBucket bucket, std::optional<AgentFilter> filter)
{
    return filter
        && ((bucket == AgentBucket::working && *filter == AgentFilter::working)
            || (bucket == AgentBucket::idle && *filter == AgentFilter::idle));
}

namespace {

// A segment as assistive technologies see it: a button that chooses its
// bucket (pointer clicks go to the bar beneath).
class SegmentElement : public QAbstractButton {
public:
    explicit SegmentElement(QWidget* parent)
        : QAbstractButton(parent)
    {
        // Mouse events pass through to the bar, whose mouseReleaseEvent() does the hit test;
        // clicked is left for activation through accessibility.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setCheckable(true);
    }

protected:
    // The base class leaves this pure virtual; it is empty because the bar paints the segments
    // itself.
    void paintEvent(QPaintEvent*) override { }
    void nextCheckState() override { } // the filter decides the checked state
};

DynamicColor bucketColor(AgentBucket bucket)
{
    switch (bucket) {
    case AgentBucket::waiting:
        return Palette::amber;
    case AgentBucket::working:
        return Palette::green;
    case AgentBucket::idle:
        return Palette::line;
    }
    return Palette::line;
}

} // namespace

QString countLabel(AgentBucket bucket, int count)
{
    switch (bucket) {
    case AgentBucket::waiting:
        return QCoreApplication::translate("AgentBucket", "%1 waiting").arg(count);
    case AgentBucket::working:
        return QCoreApplication::translate("AgentBucket", "%1 working").arg(count);
    case AgentBucket::idle:
        return QCoreApplication::translate("AgentBucket", "%1 idle").arg(count);
    }
    return {};
}

// Gaps are taken off the width first and the rest is shared by count. Buckets holding 1, 2 and 1
// agents at width 106 with gap 3 leave 100 to share: widths 25, 50 and 25 at x 0, 28 and 81,
// ending exactly at 106.
QHash<AgentBucket, QRectF> RosterBar::layout(const AgentCounts& counts, qreal width, qreal gap)
{
    int nonEmpty = 0;
    for (AgentBucket bucket : allAgentBuckets)
        nonEmpty += bucketCount(counts, bucket) >= 1 ? 1 : 0;
    const int total = counts.waiting + counts.working + counts.idle;
    qreal usable = width - std::max(nonEmpty - 1, 0) * gap;
    // Written as a negation so that NaN is caught along with negative values. Three segments at
    // width 4 would leave -2, which becomes 0.
    if (!(usable >= 0))
        usable = 0;
    QHash<AgentBucket, QRectF> rects;
    qreal x = 0;
    for (AgentBucket bucket : allAgentBuckets) {
        const int count = bucketCount(counts, bucket);
        if (total >= 1 && count >= 1) {
            const qreal w = count * usable / total;
            rects.insert(bucket, QRectF(x, 0, w, 0));
            x += w + gap;
        } else {
            // An empty bucket keeps the x where it would start but takes no width or gap, so a
            // segment that appears or vanishes animates at its place in the row.
            rects.insert(bucket, QRectF(x, 0, 0, 0));
        }
    }
    return rects;
}

RosterBar::RosterBar(qreal height, std::function<void(AgentBucket)> onSelect, QWidget* parent)
    : QWidget(parent)
    , m_height(height)
    , m_onSelect(std::move(onSelect))
{
    for (MotionValue& opacity : m_opacity)
        opacity.setValue(1);
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(tr("Agents by status"));
    for (AgentBucket bucket : allAgentBuckets) {
        QWidget* element = nullptr;
        // Waiting has no matching filter, so it is exposed as plain text rather than a button.
        if (bucket == AgentBucket::waiting) {
            element = new QWidget(this);
            element->setAttribute(Qt::WA_TransparentForMouseEvents);
            AccessibleRole::set(element, QAccessible::StaticText);
        } else {
            auto* button = new SegmentElement(this);
            connect(button, &QAbstractButton::clicked, this, [this, bucket] {
                if (m_onSelect)
                    m_onSelect(bucket);
            });
            element = button;
        }
        element->hide();
        // Elements and motion values are indexed by the bucket's numeric value, so the enumerators
        // must stay within 0 to 2 unless the arrays grow.
        m_elements[std::size_t(bucket)] = element;
    }
    // Repaints the bar as animated values change; without these connections an animation would run
    // unseen.
    for (auto* values : {&m_x, &m_width, &m_opacity}) {
        for (MotionValue& value : *values)
            connect(&value, &MotionValue::changed, this, qOverload<>(&QWidget::update));
    }
    updateAccessibleName();
}

void RosterBar::setCounts(const AgentCounts& counts)
{
    // Equal counts return early, so repeated refreshes do not start the animations again.
    if (counts == m_counts)
        return;
    m_counts = counts;
    relayout(true);
    updateAccessibleName();
}

void RosterBar::setFilter(std::optional<AgentFilter> filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    for (AgentBucket bucket : allAgentBuckets) {
        // Waiting is exempt from dimming. With the working filter, idle fades to 0.35 while
        // working and waiting stay at 1; clearing the filter brings them back to 1.
        const bool dimmed = m_filter && bucket != AgentBucket::waiting && !bucketMatches(bucket, m_filter);
        m_opacity[std::size_t(bucket)].animateTo(dimmed ? 0.35 : 1, Motion::hover);
    }
    updateAccessibleName();
    updateElements();
    update();
}

void RosterBar::setBarHeight(qreal height)
{
    if (height == m_height)
        return;
    m_height = height;
    // The size hint depends on the bar height once that exceeds 18: going from 10 to 24 raises the
    // hint from 18 to 24, and the parent layout has to hear of it.
    updateGeometry();
    update();
}

QSize RosterBar::sizeHint() const
{
    // The widget is as tall as the segments' tap areas; the bar is drawn
    // across its middle.
    return {100, int(std::ceil(tapHeight()))};
}

void RosterBar::resizeEvent(QResizeEvent* event)
{
    // Resizing sets the values directly, so the segments follow the new width at once instead of
    // trailing behind it.
    relayout(false);
    QWidget::resizeEvent(event);
}

void RosterBar::relayout(bool animate)
{
    const auto rects = layout(m_counts, width(), gap);
    for (AgentBucket bucket : allAgentBuckets) {
        const QRectF r = rects.value(bucket);
        const std::size_t i = std::size_t(bucket);
        if (animate) {
            m_x[i].animateTo(r.x(), Motion::move);
            m_width[i].animateTo(r.width(), Motion::move);
        } else {
            m_x[i].setValue(r.x());
            m_width[i].setValue(r.width());
        }
    }
    updateElements();
    update();
}

void RosterBar::updateElements()
{
    // Uses the final layout rather than the animated values, so the accessible elements take their
    // new places at once while the painted segments are still moving.
    const auto rects = layout(m_counts, width(), gap);
    for (AgentBucket bucket : allAgentBuckets) {
        QWidget* element = m_elements[std::size_t(bucket)];
        const int count = bucketCount(m_counts, bucket);
        const QRectF r = rects.value(bucket);
        const QString label = countLabel(bucket, count);
        element->setAccessibleName(bucket == AgentBucket::waiting ? label : tr("%1, filter").arg(label));
        // The cast fails for the waiting element, a plain widget, which has no checked state.
        if (auto* button = qobject_cast<QAbstractButton*>(element))
            button->setChecked(isSelected(bucket));
        // The width is at least 1 and the rectangle is rounded outwards to whole pixels, so a very
        // thin segment still has a usable element.
        element->setGeometry(QRectF(r.x(), 0, std::max(r.width(), 1.0), height()).toAlignedRect());
        element->setVisible(count > 0 && r.width() > 0);
    }
}

QRectF RosterBar::segmentRect(AgentBucket bucket) const
{
    const std::size_t i = std::size_t(bucket);
    return {m_x[i].value(), 0, m_width[i].value(), m_height};
}

qreal RosterBar::segmentOpacity(AgentBucket bucket) const
{
    // A segment without width counts as fully transparent, whatever its stored opacity.
    return segmentRect(bucket).width() > 0 ? m_opacity[std::size_t(bucket)].value() : 0;
}

bool RosterBar::isSelected(AgentBucket bucket) const
{
    return bucketMatches(bucket, m_filter);
}

void RosterBar::updateAccessibleName()
{
    QStringList parts;
    for (AgentBucket bucket : allAgentBuckets) {
        const int count = bucketCount(m_counts, bucket);
        if (count > 0)
            parts.append(countLabel(bucket, count));
    }
    setAccessibleDescription(parts.join(QStringLiteral(", ")));
}

void RosterBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal top = (height() - m_height) / 2;
    // This tests the real counts, while the loop below draws animated widths. When the last agents
    // leave, the shrinking segments are therefore still painted over the empty track.
    if (m_counts.waiting + m_counts.working + m_counts.idle == 0) {
        painter.fillPath(Shapes::capsule(QRectF(0, top, width(), m_height)), Palette::raised.resolve(this));
    }
    const qreal radius = std::min(m_height / 2, qreal(3));
    for (AgentBucket bucket : allAgentBuckets) {
        const QRectF r = segmentRect(bucket).translated(0, top);
        const qreal opacity = segmentOpacity(bucket);
        if (r.width() <= 0 || opacity <= 0)
            continue;
        // The corner radius is also limited to half the segment's width, so a segment 4 wide gets
        // 2 rather than 3.
        painter.fillPath(Shapes::continuousRect(r, std::min(radius, r.width() / 2)),
            scaledAlpha(bucketColor(bucket).resolve(this), opacity));
        if (isSelected(bucket)) {
            // The ring reaches 3.5 beyond the segment on each side: around a bar 8 high it is 15
            // high, which fits a widget of 18.
            const QRectF ring = r.adjusted(-3.5, -3.5, 3.5, 3.5);
            QPen pen(scaledAlpha(Palette::ink.resolve(this), 0.7), 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(Shapes::continuousRect(Shapes::strokeInside(ring, 1.5), radius + 2));
        }
    }
}

void RosterBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_onSelect)
        return;
    // Each segment's tap area is as wide as the segment and at least 18 pt
    // tall around its middle.
    const qreal middle = height() / 2.0;
    const QPointF p = event->position();
    // A bar 6 high has a tap height of 18, so clicks up to 9 above or below the middle count.
    if (std::abs(p.y() - middle) > tapHeight() / 2)
        return;
    for (AgentBucket bucket : allAgentBuckets) {
        // Hit testing reads the animated rectangle, so a click during a move picks the segment as
        // it is drawn. A click in a gap between segments reports nothing.
        const QRectF r = segmentRect(bucket);
        if (r.width() > 0 && p.x() >= r.left() && p.x() <= r.right()) {
            m_onSelect(bucket);
            return;
        }
    }
}

} // namespace pomarel
