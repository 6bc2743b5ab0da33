#include "UI/kit/Popover.h"

#include "Platform/WindowStates.h"
#include "UI/kit/Shapes.h"
#include "UI/kit/Theme.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace pomarel {

namespace {
constexpr qreal radius = 8;
}

Popover::Popover(QWidget* content, QWidget* anchor)
    : QWidget(anchor ? anchor->window() : nullptr, Qt::Popup | Qt::FramelessWindowHint)
    , m_content(content)
    , m_anchor(anchor)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    // The click outside that closes the popover goes nowhere else, so the
    // view that opened it does not open it again at once.
    setAttribute(Qt::WA_NoMouseReplay);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, arrowHeight, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    // The popover takes the appearance of the window it points from.
    if (anchor)
        Theme::setWindowScheme(this, Theme::schemeFor(anchor));
}

void Popover::open()
{
    if (!m_anchor)
        return;
    const QRect at(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
    QScreen* screen = QGuiApplication::screenAt(at.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 4096, 4096);
    layout()->activate();
    const QSize size = sizeHint();
    m_pointsUp = at.bottom() + size.height() <= area.bottom();
    layout()->setContentsMargins(0, m_pointsUp ? arrowHeight : 0, 0, m_pointsUp ? 0 : arrowHeight);
    layout()->activate();
    const QSize full = sizeHint();
    int x = at.center().x() - full.width() / 2;
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - full.width()));
    const int y = m_pointsUp ? at.bottom() + 1 : at.top() - full.height();
    m_arrowX = std::clamp<qreal>(at.center().x() - x, radius + arrowHeight, full.width() - radius - arrowHeight);
    setGeometry(QRect(QPoint(x, y), full));
    show();
}

QPainterPath Popover::outline() const
{
    const QRectF r = QRectF(rect()).adjusted(0.5, m_pointsUp ? arrowHeight + 0.5 : 0.5, -0.5,
        m_pointsUp ? -0.5 : -arrowHeight - 0.5);
    QPainterPath body = Shapes::continuousRect(r, radius);
    QPainterPath arrow;
    const qreal edge = m_pointsUp ? r.top() : r.bottom();
    const qreal tip = m_pointsUp ? 0.5 : height() - 0.5;
    arrow.moveTo(m_arrowX - arrowHeight, edge + (m_pointsUp ? 1 : -1));
    arrow.lineTo(m_arrowX, tip);
    arrow.lineTo(m_arrowX + arrowHeight, edge + (m_pointsUp ? 1 : -1));
    arrow.closeSubpath();
    return body.united(arrow).simplified();
}

void Popover::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = outline();
    // Where windows cannot be see-through, the corners are not cut out; the
    // card's colour fills the whole window then.
    if (!WindowStates::isComposited())
        painter.fillRect(rect(), Palette::card.resolve(this));
    painter.fillPath(shape, Palette::card.resolve(this));
    painter.setPen(QPen(Palette::line.resolve(this), 1));
    painter.drawPath(shape);
}

void Popover::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    Q_EMIT closed();
    close();
}

} // namespace pomarel
