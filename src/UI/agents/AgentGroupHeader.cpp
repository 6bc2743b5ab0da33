/*
 * Paints a clickable group header by hand, with no child widgets. The summary drives both the
 * drawing and the texts for assistive technology, so setSummary refreshes the two together. A
 * click just runs the caller's function; the chevron turns when a summary with another collapsed
 * state is set. Painting works inwards from both edges: chevron on the left, dots and overflow
 * count on the right, then the name and agent count in what remains.
 */
#include "UI/agents/AgentGroupHeader.h"

#include "UI/kit/StatusDot.h"
#include "UI/kit/Symbol.h"
#include "UI/kit/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace pomarel {

AgentGroupHeader::AgentGroupHeader(const AgentGroupSummary& summary, std::function<void()> toggle, QWidget* parent)
    : KitButton(HoverTracking::pointer, parent)
    , m_summary(summary)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleDescription(tr("Shows or hides this project's agents"));
    setCheckable(false);
    describe();
    // The function is moved into the connection, which keeps it for the header's lifetime; an
    // empty one makes a click do nothing.
    connect(this, &QAbstractButton::clicked, this, [toggle = std::move(toggle)] {
        if (toggle)
            toggle();
    });
}

void AgentGroupHeader::setSummary(const AgentGroupSummary& summary)
{
    if (summary == m_summary)
        return;
    m_summary = summary;
    describe();
    update();
}

void AgentGroupHeader::describe()
{
    const qsizetype count = m_summary.statuses.size();
    const QString number = QString::number(count);
    setAccessibleName(count == 1 ? tr("%1, %2 agent").arg(m_summary.project, number)
                                 : tr("%1, %2 agents").arg(m_summary.project, number));
    setProperty("pomarelValue", m_summary.isCollapsed ? tr("Collapsed") : tr("Expanded"));
}

QString AgentGroupHeader::overflowText() const
{
    const qsizetype extra = m_summary.statuses.size() - maxDots;
    return extra > 0 ? QStringLiteral("+%1").arg(extra) : QString();
}

QSize AgentGroupHeader::sizeHint() const
{
    return {200, 28};
}

void AgentGroupHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (const qreal hover = activeHover(); hover > 0)
        painter.fillRect(rect(), scaledAlpha(Palette::hover.resolve(this), hover));
    qreal x = 12;
    const qreal mid = height() / 2.0;

    // The chevron, turned down while the group is open.
    const QSizeF chevron = Symbol::size(u"chevron.right", Typography::glyphBold());
    painter.save();
    // The origin moves to the middle of the chevron's 10-wide slot, so the rotation turns it in
    // place.
    painter.translate(x + 5, mid);
    if (!m_summary.isCollapsed)
        painter.rotate(90);
    Symbol::draw(painter, u"chevron.right", QRectF(QPointF(-chevron.width() / 2, -chevron.height() / 2), chevron),
        Typography::glyphBold(), Palette::faint.resolve(this));
    painter.restore();
    x += 10 + 8;

    // The dots at the trailing edge, and the overflow count before them.
    const int shown = int(std::min<qsizetype>(m_summary.statuses.size(), maxDots));
    const QFontMetricsF meta(Typography::meta());
    const QString extra = overflowText();
    qreal right = width() - 12;
    // Dots are 6 wide with gaps of 2: three take 3 * 6 + 2 * 2 = 22. Without agents the width is
    // 0, not -2.
    const qreal dotsWidth = shown > 0 ? shown * 6 + (shown - 1) * 2 : 0;
    const qreal extraWidth = extra.isEmpty() ? 0 : meta.horizontalAdvance(extra) + 2;
    qreal dx = right - dotsWidth - extraWidth;
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < shown; ++i) {
        painter.setBrush(StatusDot::color(m_summary.statuses[i]).resolve(this));
        painter.drawEllipse(QRectF(dx, mid - 3, 6, 6));
        dx += 8;
    }
    if (!extra.isEmpty()) {
        painter.setFont(Typography::meta());
        painter.setPen(Palette::muted.resolve(this));
        // The loop leaves dx 2 past the last dot, the gap that extraWidth already includes, so the
        // count ends at the right margin.
        painter.drawText(QRectF(dx, 0, extraWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, extra);
    }
    right -= dotsWidth + extraWidth + 8;

    // The project name, then the agent count.
    const QString count = QString::number(m_summary.statuses.size());
    const qreal countWidth = meta.horizontalAdvance(count);
    const QFontMetricsF nameMetrics(Typography::name());
    // The count's width and the gap of 6 are set aside first, so a long name is elided to make
    // room for them. The floor of 0 keeps a narrow header from giving a negative width.
    const qreal nameRoom = std::max(0.0, right - x - 6 - countWidth);
    const QString name = nameMetrics.elidedText(m_summary.project, Qt::ElideRight, nameRoom);
    painter.setFont(Typography::name());
    painter.setPen(Palette::ink.resolve(this));
    painter.drawText(QRectF(x, 0, nameRoom + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, name);
    // Advances by the elided name's width, so the count follows the text as drawn.
    x += nameMetrics.horizontalAdvance(name) + 6;
    painter.setFont(Typography::meta());
    painter.setPen(Palette::muted.resolve(this));
    painter.drawText(QRectF(x, 0, countWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, count);
}

} // namespace pomarel
