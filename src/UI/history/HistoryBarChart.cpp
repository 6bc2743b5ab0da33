/*
 * Draws one history chart and takes part in the hover that the charts share. Setting a scene works
 * out the value ticks and day marks once, while painting, bar rectangles and pointer tests each
 * derive a new HistoryPlot from the widget's present size, so no geometry goes stale. Pointer
 * events pass through follow() into the shared hover state, whose changed signal comes back to
 * hoverChanged(), which repaints and then places or hides the card.
 */
#include "UI/history/HistoryBarChart.h"

#include "Model/HistoryAxis.h"
#include "Model/HistoryDayLabel.h"
#include "UI/history/ChartColors.h"
#include "UI/history/HistoryChartAccessible.h"
#include "UI/history/HistoryHoverState.h"
#include "UI/history/HistoryTooltip.h"
#include "UI/kit/FocusRing.h"
#include "UI/kit/Shapes.h"
#include "UI/kit/Theme.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace pomarel {

namespace {

constexpr qreal valueAxisWidth = 40;
constexpr qreal valueAxisGap = 6;
constexpr qreal topRoom = 6;

// The width of a bar inside its day's slot. A slot of 20 gives 14 for a week, 19 for a month and
// 19.5 for a quarter; the floor of 0.5 keeps the width positive when a slot is narrower than the
// gap taken from it.
qreal barWidth(HistoryRange range, qreal slot)
{
    switch (range) {
    case HistoryRange::week:
        return slot * 0.7;
    case HistoryRange::month:
        return std::max<qreal>(slot - 1, 0.5);
    case HistoryRange::quarter:
        return std::max<qreal>(slot - 0.5, 0.5);
    }
    return slot;
}

qreal cornerRadius(HistoryRange range)
{
    switch (range) {
    case HistoryRange::week:
        return 4;
    case HistoryRange::month:
        return 3;
    case HistoryRange::quarter:
        return 1.5;
    }
    return 0;
}

// A rectangle with rounded top corners and square bottom ones.
QPainterPath topRounded(const QRectF& r, qreal radius)
{
    // Half the width keeps the two corners from overlapping, and the height keeps a curve from
    // starting below the base: radius 4 on a bar 6 wide and 2 high becomes 2. A bar without height
    // comes out as 0 and takes the plain rectangle below.
    const qreal rr = std::min({radius, r.width() / 2, r.height()});
    QPainterPath p;
    if (rr <= 0) {
        p.addRect(r);
        return p;
    }
    p.moveTo(r.bottomLeft());
    p.lineTo(r.left(), r.top() + rr);
    p.quadTo(r.topLeft(), QPointF(r.left() + rr, r.top()));
    p.lineTo(r.right() - rr, r.top());
    p.quadTo(r.topRight(), QPointF(r.right(), r.top() + rr));
    p.lineTo(r.bottomRight());
    p.closeSubpath();
    return p;
}

} // namespace

HistoryBarChart::HistoryBarChart(HistoryChartScene scene, HistoryHoverState* hover, QWidget* parent)
    : QWidget(parent)
    , m_scene(std::move(scene))
    , m_hover(hover)
{
    // Before anything asks how the chart is read.
    HistoryChartAccessible::install();
    // Without tracking, Qt reports moves only while a button is held, and plain hovering would go
    // unnoticed.
    setMouseTracking(true);
    // Tab stops at the chart, so that a reader walks its bars and the
    // window scrolls to it.
    setFocusPolicy(Qt::TabFocus);
    FocusRing::showForKeyboardOnly(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (hover)
        connect(hover, &HistoryHoverState::changed, this, &HistoryBarChart::hoverChanged);
    rebuild();
}

void HistoryBarChart::setScene(HistoryChartScene scene)
{
    m_scene = std::move(scene);
    rebuild();
    // The hover may still name a day that the new scene lacks, or a card showing the old scene's
    // figures, so both are worked out again once the new marks and calendar are in place.
    hoverChanged();
}

void HistoryBarChart::rebuild()
{
    // Starting at 0 gives the tick function a usable figure for a scene with no bars, and the
    // finite test keeps one bad figure from spoiling the whole scale.
    double largest = 0;
    for (const HistoryBar& bar : std::as_const(m_scene.bars))
        if (std::isfinite(bar.end))
            largest = std::max(largest, bar.end);
    m_ticks = m_scene.yTicks ? m_scene.yTicks(largest) : HistoryAxis::valueTicks(largest, 4);

    m_calendar = Calendar::current();
    const Calendar& calendar = m_calendar;
    const QLocale locale;
    m_marks.clear();
    for (const QDateTime& at : std::as_const(m_scene.tickDates)) {
        // The label is made from the start of the day, but the mark keeps the tick's own time as
        // its position, so a tick at noon puts its label under the middle of the column.
        const QDateTime day = calendar.startOfDay(at);
        m_marks.append({at, HistoryDayLabel::axis(day, m_scene.range, calendar, locale),
            calendar.isSameDay(day, m_scene.today), false});
    }
    // This mark sits where today ends, at the start of the next day, yet carries today's text. Its
    // last flag makes painting end the label at that point instead of centring it there, where
    // half of it would run past the axis.
    if (m_scene.todayEndsAtEdge)
        m_marks.append({nextDay(m_scene.today), HistoryDayLabel::axis(m_scene.today, m_scene.range, calendar, locale),
            true, true});
    setAccessibleName(m_scene.reading.title);
    setAccessibleDescription(m_scene.reading.summary);
    // Accessible bar elements refer to bars by index, so those made for the previous list must go.
    HistoryChartAccessible::sceneChanged(this);
    update();
}

QDateTime HistoryBarChart::nextDay(const QDateTime& day) const
{
    // Falling back to the day itself gives a column of no width instead of an invalid date.
    const QDateTime next = m_calendar.addingDays(day, 1);
    return next.isValid() ? next : day;
}

HistoryPlot HistoryBarChart::plot() const
{
    // The axis height follows the label font, and the plot gets what is left. At 480 by 132 with a
    // label 14 high, the axis takes 18 and the frame is 434 wide (480 - 40 - 6) and 108 high (132
    // - 6 - 18). A widget too small for its margins gets an empty frame, not a negative one.
    const qreal axisHeight = std::ceil(QFontMetricsF(Typography::label()).height()) + 4;
    const QRectF frame(0, topRoom, std::max<qreal>(0, width() - valueAxisWidth - valueAxisGap),
        std::max<qreal>(0, height() - topRoom - axisHeight));
    // The last tick becomes the value at the plot's top edge, which relies on the ticks being in
    // ascending order.
    return {frame, m_scene.domain, m_ticks.isEmpty() ? 1 : m_ticks.last()};
}

std::optional<QRectF> HistoryBarChart::barRect(int index) const
{
    if (index < 0 || index >= m_scene.bars.size())
        return std::nullopt;
    const HistoryBar& bar = m_scene.bars[index];
    const HistoryPlot p = plot();
    const auto x0 = p.x(bar.day);
    const auto x1 = p.x(nextDay(bar.day));
    if (!x0 || !x1 || !std::isfinite(bar.start) || !std::isfinite(bar.end))
        return std::nullopt;
    // The slot runs from the bar's day to the next calendar day. The bar is centred in it: a week
    // slot of 20 holds a bar of 14 with 3 free on either side.
    const qreal slot = *x1 - *x0;
    const qreal w = barWidth(m_scene.range, slot);
    const qreal left = p.frame.left() + *x0 + (slot - w) / 2;
    const qreal top = p.y(bar.end);
    // The y axis grows downwards, so the bar's end is the rectangle's top and its start the
    // bottom. For stacked pieces the start lies above the plot's base.
    return QRectF(left, top, w, p.y(bar.start) - top);
}

HistoryTooltip* HistoryBarChart::card() const
{
    return m_card && m_card->isVisible() ? m_card.data() : nullptr;
}

void HistoryBarChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const HistoryPlot p = plot();
    const QRectF f = p.frame;
    // The left and right edges of a day's column in widget coordinates; HistoryPlot::x counts from
    // the plot's edge, hence the added frame offset.
    auto column = [&](const QDateTime& day) -> std::optional<std::pair<qreal, qreal>> {
        const auto x0 = p.x(day);
        const auto x1 = p.x(nextDay(day));
        if (!x0 || !x1)
            return std::nullopt;
        return std::pair {f.left() + *x0, f.left() + *x1};
    };

    // Behind everything: the hovered day, in every chart of the window.
    if (m_hover && m_hover->hover() && m_scene.domain.contains(m_hover->hover()->day)) {
        if (const auto c = column(m_hover->hover()->day))
            painter.fillRect(QRectF(c->first, f.top(), std::max<qreal>(0, c->second - c->first), f.height()),
                Palette::hover.resolve(this));
    }

    // Grid lines and value labels.
    painter.setFont(Typography::key());
    for (const double v : std::as_const(m_ticks)) {
        // A line one unit wide centred on a half coordinate fills a single pixel row at normal
        // scale: 40.3 becomes 40.5, covering 40 to 41. On a whole coordinate, antialiasing would
        // smear it over two rows.
        const qreal y = std::round(p.y(v)) + 0.5;
        painter.setPen(QPen(Palette::raised.resolve(this), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.drawLine(QPointF(f.left(), y), QPointF(f.right(), y));
        if (std::isfinite(v) && m_scene.yLabel) {
            painter.setPen(Palette::muted.resolve(this));
            painter.drawText(QRectF(width() - valueAxisWidth, y - 8, valueAxisWidth, 16), Qt::AlignRight | Qt::AlignVCenter,
                m_scene.yLabel(v));
        }
    }

    // Today's column.
    if (const auto c = column(m_scene.today))
        painter.fillRect(QRectF(c->first, f.top(), c->second - c->first, f.height()), Palette::selection.resolve(this));

    // The bars.
    const qreal radius = cornerRadius(m_scene.range);
    // The grid's pen is still set here and would outline each bar.
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < m_scene.bars.size(); ++i) {
        const HistoryBar& bar = m_scene.bars[i];
        const std::optional<QRectF> rect = barRect(i);
        if (!rect)
            continue;
        const QRectF r = *rect;
        painter.setBrush(ChartColors::resolve(bar.color, this));
        if (bar.isTop)
            painter.drawPath(topRounded(r, radius));
        else
            painter.drawRect(r);
    }

    // Day labels: centred under their day; today's at the trailing end of
    // the axis when it ends there.
    const qreal labelTop = f.bottom() + 4;
    for (const DayMark& mark : std::as_const(m_marks)) {
        const auto x = p.x(mark.at);
        if (!x)
            continue;
        const QFont font = mark.isToday ? Typography::label() : Typography::key();
        painter.setFont(font);
        painter.setPen((mark.isToday ? Palette::ink : Palette::muted).resolve(this));
        const qreal w = QFontMetricsF(font).horizontalAdvance(mark.text) + 2;
        const qreal h = QFontMetricsF(font).height();
        const qreal at = f.left() + *x;
        const QRectF box = mark.endsAtEdge ? QRectF(at - w, labelTop, w, h) : QRectF(at - w / 2, labelTop, w, h);
        painter.drawText(box, Qt::AlignCenter, mark.text);
    }
    if (FocusRing::shown(this))
        FocusRing::paint(painter, Shapes::continuousRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6), this);
}

// Turns a position into the start of its day, so that moves within a column yield equal hovers,
// which the hover state drops. The frame's right edge maps to the domain's upper bound, so the
// domain is asked as well before the day is taken. Anywhere else in the widget, such as over the
// labels, this chart's hover is cleared.
void HistoryBarChart::follow(QPointF pos)
{
    if (!m_hover)
        return;
    const HistoryPlot p = plot();
    if (p.frame.contains(pos)) {
        if (const auto date = p.date(pos.x() - p.frame.left()); date && m_scene.domain.contains(*date)) {
            m_hover->point(m_calendar.startOfDay(*date), m_scene.kind);
            return;
        }
    }
    m_hover->leave(m_scene.kind);
}

void HistoryBarChart::followPointer()
{
    if (!m_hover)
        return;
    // Only where the chart is what the pointer is over: not under another
    // window, nor outside its own.
    const QPoint global = QCursor::pos();
    const QWidget* at = QApplication::widgetAt(global);
    // widgetAt() gives null where none of the application's widgets lies, and isAncestorOf()
    // answers false to that, so the hover is cleared.
    if (isVisible() && (at == this || isAncestorOf(at)))
        follow(mapFromGlobal(QPointF(global)));
    else
        m_hover->leave(m_scene.kind);
}

void HistoryBarChart::mouseMoveEvent(QMouseEvent* event)
{
    follow(event->position());
    QWidget::mouseMoveEvent(event);
}

void HistoryBarChart::leaveEvent(QEvent* event)
{
    if (m_hover)
        m_hover->leave(m_scene.kind);
    QWidget::leaveEvent(event);
}

void HistoryBarChart::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new size moves the columns, so a card on show has to be placed again.
    hoverChanged();
}

void HistoryBarChart::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The card is a child of the window, not of the chart, so it would stay on screen when the
    // chart alone is hidden.
    if (m_card)
        m_card->hide();
}

void HistoryBarChart::hoverChanged()
{
    // Repaints whichever chart holds the hover, since the day is tinted in all of them; what
    // follows concerns the card, which needs the hover to be this chart's own.
    update();
    const auto hover = m_hover ? m_hover->hover() : std::nullopt;
    std::optional<HistoryTooltipContent> content;
    if (hover && hover->chart == m_scene.kind && m_scene.domain.contains(hover->day))
        content = m_scene.tooltip(hover->day);
    const HistoryPlot p = plot();
    const auto x0 = content ? p.x(hover->day) : std::nullopt;
    const auto x1 = content ? p.x(nextDay(hover->day)) : std::nullopt;
    if (!content || !x0 || !x1) {
        if (m_card)
            m_card->hide();
        return;
    }
    // The card lives in the window, so it may reach past the chart's own
    // height; it sits vertically centred on the chart.
    QWidget* host = window();
    // The chart may have moved to another window since the card was made. If the old window was
    // destroyed, the card went with it and the guarded pointer is null, which delete accepts.
    if (!m_card || m_card->parentWidget() != host) {
        delete m_card;
        m_card = new HistoryTooltip(host);
    }
    m_card->setContent(*content);
    const bool beforeMiddle = hover->day < m_scene.domain.middle();
    const qreal cardX = HistoryTooltip::placement(p.frame.left(), p.frame.right(), *x0, *x1, beforeMiddle);
    // The card's widget carries a shadow margin on each side, left out when centring and taken off
    // again in the move. With a chart 132 high, a card 100 high and a shadow of 10, the visible
    // part starts at 66 - 40 = 26 and the widget at 16.
    const QPoint topLeft = mapTo(host, QPoint(int(std::round(cardX)), height() / 2 - (m_card->height() - 2 * HistoryTooltip::shadow) / 2));
    m_card->move(topLeft - QPoint(HistoryTooltip::shadow, HistoryTooltip::shadow));
    m_card->show();
    m_card->raise();
}

} // namespace pomarel
