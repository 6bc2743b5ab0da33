/*
 * Fills a one-pixel-high strip that stretches sideways, looking up its colour for this widget at
 * each paint.
 */
#include "UI/kit/Hairline.h"

#include "UI/kit/Theme.h"

#include <QPainter>

namespace pomarel {

Hairline::Hairline(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Hairline::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Palette::raised.resolve(this));
}

} // namespace pomarel
