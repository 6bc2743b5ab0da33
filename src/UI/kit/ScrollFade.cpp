/*
 * Paints a gradient strip over the foot of a scroll area. The strip is a child of the area, not of
 * its viewport, so it stays put while the content scrolls, and an event filter on the area places
 * it again on resize or layout requests.
 */
#include "UI/kit/ScrollFade.h"

#include "UI/kit/Theme.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>

namespace pomarel {

ScrollFade::ScrollFade(QScrollArea* area)
    : QWidget(area)
    , m_area(area)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    area->installEventFilter(this);
    place();
}

bool ScrollFade::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_area && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        place();
    return QWidget::eventFilter(watched, event);
}

void ScrollFade::place()
{
    // In an area 300 tall the strip starts at 276. Taking the viewport's width leaves a scroll bar
    // beside it uncovered.
    setGeometry(0, m_area->height() - height, m_area->viewport()->width(), height);
    raise();
}

void ScrollFade::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor panel = Palette::panel.resolve(this);
    // The qualifier is needed because the class's constant of the same name hides the method.
    QLinearGradient gradient(0, 0, 0, QWidget::height());
    gradient.setColorAt(0, scaledAlpha(panel, 0));
    gradient.setColorAt(1, panel);
    painter.fillRect(rect(), gradient);
}

} // namespace pomarel
