/*
 * Covers its area with a scrim, centres a card on it and handles the ways of closing it. Added
 * content and resizes lead to placeCard(), which sets the card's frame; painting draws the scrim
 * and a cached, blurred shadow around that frame, while the card paints itself as a child. Clicks
 * on the scrim and Escape lead to dismiss(), whose m_dismissed flag also turns off later key
 * handling and Tab cycling. The first show, or an earlier beginAppearing(), starts the scale
 * animation once.
 */
#include "UI/kit/OverlayCard.h"

#include "UI/kit/AccessibleRole.h"
#include "UI/kit/OverlayButtons.h"
#include "UI/kit/OverlayTitle.h"
#include "UI/kit/PanelButton.h"
#include "UI/kit/Shapes.h"
#include "UI/kit/TabStops.h"
#include "UI/kit/Theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace pomarel {

namespace {

constexpr qreal cornerRadius = 10;
constexpr qreal shadowBlur = 16; // the blur's reach around the card
constexpr qreal shadowOffsetY = 8;
constexpr qreal shadowOpacity = 0.3;
constexpr int padding = 16;
constexpr int spacing = 12;

// The card's surface: the fill, the border inside it, and a hit area that
// keeps every click on the card (padding included) from reaching the scrim.
class CardSurface : public QWidget {
public:
    CardSurface() { setAttribute(Qt::WA_TranslucentBackground); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds(rect());
        painter.fillPath(Shapes::continuousRect(bounds, cornerRadius), Palette::card.resolve(this));
        painter.setPen(QPen(Palette::line.resolve(this), 1));
        painter.setBrush(Qt::NoBrush);
        // The stroke's centre line lies half a point inside the edge, so its radius is 9.5 instead
        // of 10 to keep the border parallel to the fill's corner.
        painter.drawPath(Shapes::continuousRect(Shapes::strokeInside(bounds, 1), cornerRadius - 0.5));
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

// One pass of a box blur of `radius` over the alpha channel, along rows
// (`horizontal`) or columns.
void boxBlurAlpha(QImage& image, int radius, bool horizontal)
{
    const int w = image.width();
    const int h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    std::vector<int> source(std::size_t(length), 0);
    const int window = 2 * radius + 1;
    for (int line = 0; line < lines; ++line) {
        auto alphaAt = [&](int i) -> uchar& {
            const int x = horizontal ? i : line;
            const int y = horizontal ? line : i;
            // Alpha is the fourth byte of a 32-bit ARGB pixel in little-endian memory, so the
            // image must have that format.
            return image.scanLine(y)[x * 4 + 3];
        };
        // The line is copied first because results are written in place, while the window still
        // needs the old values behind it.
        for (int i = 0; i < length; ++i)
            source[std::size_t(i)] = alphaAt(i);
        int sum = 0;
        // Pixels beyond the ends count as zero, so the shadow fades out towards the image's edge.
        for (int i = -radius; i <= radius; ++i)
            sum += (i >= 0 && i < length) ? source[std::size_t(i)] : 0;
        for (int i = 0; i < length; ++i) {
            // The sum slides along: one value leaves and one enters for each pixel, so the cost
            // does not grow with the radius. With radius 1, the alphas 0 0 255 0 0 become 0 85 85
            // 85 0.
            alphaAt(i) = uchar(sum / window);
            const int out = i - radius;
            const int in = i + radius + 1;
            sum -= (out >= 0) ? source[std::size_t(out)] : 0;
            sum += (in < length) ? source[std::size_t(in)] : 0;
        }
    }
}

} // namespace

OverlayCard::OverlayCard(qreal width, bool dismissesOnEscape, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent)
    , m_width(width)
    , m_dismissesOnEscape(dismissesOnEscape)
    , m_dismiss(std::move(dismiss))
    , m_card(new CardSurface)
    , m_column(new QVBoxLayout(m_card))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    m_card->setParent(this);
    m_column->setContentsMargins(padding, padding, padding, padding);
    m_column->setSpacing(spacing);
    // Layout requests are posted to the card, not to this widget, so a filter is needed to hear of
    // them.
    m_card->installEventFilter(this);
    AccessibleRole::set(m_card, QAccessible::Dialog);
    connect(&m_scale, &MotionValue::changed, this, qOverload<>(&QWidget::update));
    // Starting at full size makes the later animateTo(1) find nothing to do.
    if (Theme::instance().reduceMotion())
        m_scale.setValue(1);
}

void OverlayCard::addContent(QWidget* view)
{
    // The card is named by its heading, as a dialog is by its title.
    if (auto* title = qobject_cast<OverlayTitle*>(view); title && m_card->accessibleName().isEmpty())
        m_card->setAccessibleName(title->text());
    m_column->addWidget(view);
    placeCard();
}

void OverlayCard::dismiss()
{
    if (m_dismissed)
        return;
    // Set before the callback runs, so a callback that leads back here does not run the action
    // twice.
    m_dismissed = true;
    // From now on clicks pass through to what lies behind, even if the owner removes the overlay
    // later.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    clearFocus();
    if (m_dismiss)
        m_dismiss();
}

bool OverlayCard::event(QEvent* event)
{
    // Escape belongs to the overlay while it shows, ahead of any window
    // shortcut bound to it.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver Escape as an ordinary key press, which
        // keyPressEvent() then handles.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

bool OverlayCard::eventFilter(QObject* watched, QEvent* event)
{
    // The card's content changed size: the card follows it.
    if (watched == m_card && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(this, &OverlayCard::placeCard, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void OverlayCard::placeCard()
{
    const int w = int(std::round(m_width));
    m_column->activate();
    // Wrapping text makes the height depend on the width, so it is asked for at the card's fixed
    // width. The column's minimum height is the lower bound.
    const int h = m_card->hasHeightForWidth() ? m_card->heightForWidth(w) : m_card->sizeHint().height();
    const int contentH = std::max(h, m_column->minimumSize().height());
    // In an area 400 wide, a card 300 wide starts at x = 50. A card larger than the area gets a
    // negative origin and overhangs on both sides.
    const QRect frame((width() - w) / 2, (height() - contentH) / 2, w, contentH);
    if (frame != m_card->geometry()) {
        m_card->setGeometry(frame);
        update();
    }
}

const QImage& OverlayCard::shadow()
{
    const int margin = int(shadowBlur) + 2;
    const QSize size = m_card->size() + QSize(2 * margin, 2 * margin);
    // The shadow depends on the card's size alone, so it is blurred again only when that changes.
    // With a margin of 18, a 300 by 200 card needs a 336 by 236 image.
    if (m_shadow.size() == size)
        return m_shadow;
    m_shadow = QImage(size, QImage::Format_ARGB32_Premultiplied);
    m_shadow.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the blur writes to the image's pixels directly.
        QPainter painter(&m_shadow);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(
            Shapes::continuousRect(QRectF(margin, margin, m_card->width(), m_card->height()), cornerRadius),
            QColor(0, 0, 0, int(std::round(255 * shadowOpacity))));
    }
    // Three box passes come close to a Gaussian blur of the same reach.
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurAlpha(m_shadow, int(shadowBlur / 2), true);
        boxBlurAlpha(m_shadow, int(shadowBlur / 2), false);
    }
    // Colour channels: black, premultiplied (zero) whatever the alpha.
    for (int y = 0; y < m_shadow.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(m_shadow.scanLine(y));
        for (int x = 0; x < m_shadow.width(); ++x)
            line[x] = qRgba(0, 0, 0, qAlpha(line[x]));
    }
    return m_shadow;
}

void OverlayCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Palette::scrim.resolve(this));
    const QImage& image = shadow();
    const QRectF card = QRectF(m_card->geometry());
    const qreal scale = m_scale.value();
    painter.save();
    // Moving the centre to the origin and back makes the shadow scale about the card's centre, not
    // the widget's corner.
    painter.translate(card.center());
    painter.scale(scale, scale);
    painter.translate(-card.center());
    // Recovers shadow()'s margin from the image's width: (336 - 300) / 2 = 18.
    const int margin = (image.width() - m_card->width()) / 2;
    painter.drawImage(QPointF(card.left() - margin, card.top() - margin + shadowOffsetY), image);
    painter.restore();
}

void OverlayCard::resizeEvent(QResizeEvent* event)
{
    placeCard();
    QWidget::resizeEvent(event);
}

void OverlayCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    placeCard();
    // Without focus here, Escape and Tab would not reach this widget's handlers.
    if (!m_dismissed)
        setFocus(Qt::OtherFocusReason);
    beginAppearing();
}

void OverlayCard::beginAppearing()
{
    if (m_appeared)
        return;
    m_appeared = true;
    m_scale.animateTo(1, Motion::fade);
}

void OverlayCard::mousePressEvent(QMouseEvent* event)
{
    // Only presses outside the card get here: the card keeps its own.
    m_pressOnScrim = event->button() == Qt::LeftButton;
    event->accept();
}

void OverlayCard::mouseReleaseEvent(QMouseEvent* event)
{
    // Both press and release must fall on the scrim, so a drag that starts or ends on the card
    // closes nothing.
    const bool click = m_pressOnScrim && event->button() == Qt::LeftButton
        && rect().contains(event->position().toPoint()) && !m_card->geometry().contains(event->position().toPoint());
    m_pressOnScrim = false;
    event->accept();
    if (click)
        dismiss();
}

bool OverlayCard::focusNextPrevChild(bool next)
{
    if (!m_dismissed)
        TabStops::cycle(m_card, next);
    // Returning true even when nothing moved tells Qt the step is done, so focus is not passed on
    // to widgets behind the overlay.
    return true;
}

void OverlayCard::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape || m_dismissed) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Accepted before the repeat check, so that a held Escape is swallowed here and does not go on
    // to a parent, which it could close as well.
    event->accept();
    if (event->isAutoRepeat())
        return;
    if (m_dismissesOnEscape) {
        dismiss();
        return;
    }
    // click() runs the Cancel callback just as the mouse would. Without such buttons in the card,
    // Escape is consumed and nothing closes.
    if (auto* buttons = m_card->findChild<OverlayButtons*>())
        buttons->cancelButton()->click();
}

} // namespace pomarel
