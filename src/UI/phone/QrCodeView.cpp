/*
 * Draws its image into a square whose side sets both the widget's fixed size and the painted
 * rectangle, so an image of another shape is distorted, not cropped.
 */
#include "UI/phone/QrCodeView.h"

#include <QPainter>

namespace pomarel {

QrCodeView::QrCodeView(QImage image, int side, const QString& label, QWidget* parent)
    : QWidget(parent)
    , m_image(std::move(image))
    , m_side(side)
{
    setFixedSize(side, side);
    setAccessibleName(label);
}

void QrCodeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(0, 0, m_side, m_side), m_image);
}

} // namespace pomarel
