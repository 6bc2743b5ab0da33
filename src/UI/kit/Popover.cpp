#include "UI/kit/Popover.h"

#include "Platform/WindowStates.h"
#include "UI/kit/AccessibleRole.h"
#include "UI/kit/ClearScrollArea.h"
#include "UI/kit/Shapes.h"
#include "UI/kit/TabStops.h"
#include "UI/kit/Theme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScrollBar>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace pomarel {

namespace {
constexpr qreal radius = 8;
// Room kept between a cut popover and the screen's edge.
constexpr int screenMargin = 8;
}

Popover::Popover(QWidget* content, QWidget* anchor)
    : QWidget(anchor ? anchor->window() : nullptr, Qt::Popup | Qt::FramelessWindowHint)
    , m_content(content)
    , m_scroll(new ClearScrollArea)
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
    m_scroll->setContent(content);
    layout->addWidget(m_scroll);
    // A content that changes size while open moves the popover with it.
    content->installEventFilter(this);
    // The popover takes the appearance of the window it points from.
    if (anchor)
        Theme::setWindowScheme(this, Theme::schemeFor(anchor));
    setFocusPolicy(Qt::StrongFocus);
    AccessibleRole::set(this, QAccessible::Dialog);
    AccessibleRole::keepInApplication(this);
}

void Popover::open()
{
    if (!m_anchor)
        return;
    // Opened from the keyboard (the view that opens it had the focus): the
    // first control shows its ring, as after Tab.
    const bool fromKeyboard = m_anchor->hasFocus();
    place();
    show();
    activateWindow();
    const QList<QWidget*> stops = TabStops::within(this);
    if (stops.isEmpty())
        setFocus(Qt::PopupFocusReason);
    else
        stops.first()->setFocus(fromKeyboard ? Qt::TabFocusReason : Qt::PopupFocusReason);
}

bool Popover::focusNextPrevChild(bool next)
{
    // Tab goes round the popover's own controls.
    TabStops::cycle(this, next);
    return true;
}

QSize Popover::sizeHint() const
{
    m_content->ensurePolished();
    const QSize content = m_content->sizeHint()
                              .expandedTo(m_content->minimumSizeHint())
                              .expandedTo(m_content->minimumSize())
                              .boundedTo(m_content->maximumSize());
    const bool cut = content.height() > m_maxBodyHeight;
    // A cut body keeps its full width beside the scroll bar.
    const int width = content.width() + (cut ? m_scroll->verticalScrollBar()->sizeHint().width() : 0);
    return {width, std::min(content.height(), m_maxBodyHeight) + arrowHeight};
}

void Popover::place()
{
    const QRect at(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
    QScreen* screen = QGuiApplication::screenAt(at.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 4096, 4096);
    m_maxBodyHeight = QWIDGETSIZE_MAX;
    const int body = sizeHint().height() - arrowHeight;
    const int below = area.bottom() - at.bottom() - arrowHeight - screenMargin;
    const int above = at.top() - area.top() - arrowHeight - screenMargin;
    // Below where it fits, else above where it fits, else on the side with
    // more room, cut to it.
    m_pointsUp = body <= below || (body > above && below >= above);
    if (body > (m_pointsUp ? below : above))
        m_maxBodyHeight = std::max(m_pointsUp ? below : above, 0);
    m_scroll->setVerticalScrollBarPolicy(body > m_maxBodyHeight ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    layout()->setContentsMargins(0, m_pointsUp ? arrowHeight : 0, 0, m_pointsUp ? 0 : arrowHeight);
    const QSize full = sizeHint();
    int x = at.center().x() - full.width() / 2;
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - full.width()));
    const int y = m_pointsUp ? at.bottom() + 1 : at.top() - full.height();
    m_arrowX = std::clamp<qreal>(at.center().x() - x, radius + arrowHeight, full.width() - radius - arrowHeight);
    setGeometry(QRect(QPoint(x, y), full));
    update();
}

bool Popover::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_content && event->type() == QEvent::LayoutRequest && isVisible() && m_anchor)
        place();
    return QWidget::eventFilter(watched, event);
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
