/*
 * Lays segments out in a row and paints the rounded track behind them. The layout's fixed-size
 * constraint makes the track follow its segments as they are added or change size.
 */
#include "UI/kit/SegmentedTrack.h"

#include "UI/kit/Shapes.h"
#include "UI/kit/Theme.h"

#include <QHBoxLayout>
#include <QPainter>

namespace pomarel {

SegmentedTrack::SegmentedTrack(QWidget* parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_layout->setContentsMargins(2, 2, 2, 2);
    m_layout->setSpacing(2);
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SegmentedTrack::addSegment(QWidget* segment)
{
    m_layout->addWidget(segment, 0, Qt::AlignVCenter);
}

void SegmentedTrack::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    painter.fillPath(Shapes::continuousRect(r, 8), Palette::surface.resolve(this));
    painter.setPen(QPen(Palette::raised.resolve(this), 1));
    painter.setBrush(Qt::NoBrush);
    // Half of the 1 pt pen lies outside its path, so a radius of 7.5 gives the outline an outer
    // radius of 8, matching the fill.
    painter.drawPath(Shapes::continuousRect(Shapes::strokeInside(r, 1), 7.5));
}

} // namespace pomarel
