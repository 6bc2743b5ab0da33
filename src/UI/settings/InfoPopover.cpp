#include "UI/settings/InfoPopover.h"

#include "UI/kit/Shapes.h"
#include "UI/kit/Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

namespace pomarel {

InfoPopover::InfoPopover(QWidget* content, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    , m_content(content)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoMouseReplay);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(content);
}

void InfoPopover::popUp(QWidget* anchor)
{
    Theme::setWindowScheme(this, Theme::schemeFor(anchor));
    const QRect a(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const QRect screen = anchor->screen() ? anchor->screen()->availableGeometry() : QRect();
    layout()->setContentsMargins(margin + arrow, margin, margin, margin);
    QSize size = sizeHint();
    m_arrowLeft = screen.isEmpty() || a.right() + size.width() <= screen.right();
    if (!m_arrowLeft)
        layout()->setContentsMargins(margin, margin, margin + arrow, margin);
    size = sizeHint();
    const int x = m_arrowLeft ? a.right() + 1 - margin : a.left() - size.width() + margin;
    int y = a.center().y() - size.height() / 2;
    if (!screen.isEmpty())
        y = std::clamp(y, screen.top() - margin, std::max(screen.top(), screen.bottom() - size.height() + margin));
    m_arrowY = a.center().y() - y;
    resize(size);
    move(x, y);
    show();
    m_content->setFocus(Qt::PopupFocusReason);
}

void InfoPopover::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(margin + (m_arrowLeft ? arrow : 0), margin,
        -margin - (m_arrowLeft ? 0 : arrow), -margin);
    QPainterPath shape = Shapes::continuousRect(body, 10);
    const qreal tipY = std::clamp<qreal>(m_arrowY, body.top() + 14, body.bottom() - 14);
    QPainterPath pointer;
    if (m_arrowLeft) {
        pointer.moveTo(body.left() + 1, tipY - arrow);
        pointer.lineTo(body.left() - arrow, tipY);
        pointer.lineTo(body.left() + 1, tipY + arrow);
    } else {
        pointer.moveTo(body.right() - 1, tipY - arrow);
        pointer.lineTo(body.right() + arrow, tipY);
        pointer.lineTo(body.right() - 1, tipY + arrow);
    }
    pointer.closeSubpath();
    shape = shape.united(pointer);
    // A soft shadow: the shape in a few widening, fading rings.
    for (int i = 1; i <= 6; ++i) {
        painter.setPen(QPen(QColor(0, 0, 0, 10 - i), i * 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape.translated(0, 2));
    }
    painter.fillPath(shape, Palette::tooltip.resolve(this));
    painter.setPen(QPen(Palette::line.resolve(this), 1));
    painter.drawPath(shape);
}

void InfoPopover::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void InfoPopover::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    Q_EMIT closed();
}

} // namespace pomarel
