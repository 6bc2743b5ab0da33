/*
 * Paints a checkable row by hand: the box is drawn straight onto the widget, and only the label is
 * a real child, kept clear of the box by the layout's left margin. Both constructors end in setUp,
 * which has to store the label before a size hint is asked for, since the hints read it. A toggle
 * paints nothing itself: it animates m_on between 0 and 1, and each change of that value requests
 * a repaint.
 */
#include "UI/kit/SignalCheckbox.h"

#include "UI/kit/Shapes.h"
#include "UI/kit/Symbol.h"

#include <QHBoxLayout>
#include <QPainter>

namespace pomarel {

SignalCheckbox::SignalCheckbox(const QString& label, QWidget* parent)
    : KitButton(HoverTracking::plain, parent)
{
    setUp(new ThemeLabel(label, Typography::body(), std::nullopt));
}

SignalCheckbox::SignalCheckbox(QWidget* label, QWidget* parent)
    : KitButton(HoverTracking::plain, parent)
{
    setUp(label);
}

void SignalCheckbox::setUp(QWidget* label)
{
    setCheckable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_label = label;
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(int(boxSide) + 8, 0, 0, 0);
    layout->setSpacing(0);
    // The layout makes the label a child of this row, which then deletes it.
    layout->addWidget(label, 0, Qt::AlignTop);
    layout->addStretch(1);
    // The label is part of the control: clicks go to the row.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QWidget* child : label->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (auto* text = qobject_cast<ThemeLabel*>(label))
        setAccessibleName(text->text());
    connect(&m_on, &MotionValue::changed, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::toggled, this, [this](bool on) { m_on.animateTo(on ? 1 : 0, Motion::color); });
}

QSize SignalCheckbox::sizeHint() const
{
    const QSize l = m_label->sizeHint();
    return {int(boxSide) + 8 + l.width(), std::max(int(boxSide + boxTop), l.height())};
}

QSize SignalCheckbox::minimumSizeHint() const
{
    const QSize l = m_label->minimumSizeHint();
    return {int(boxSide) + 8 + l.width(), std::max(int(boxSide + boxTop), l.height())};
}

void SignalCheckbox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    const qreal on = m_on.value();
    const QRectF box = boxRect();
    // Radius 4 reaches 4 * 1.52866 = 6.1 along an edge, less than half of the 14 wide side, so the
    // corners stay eased.
    const QPainterPath shape = Shapes::continuousRect(box, 4);
    painter.fillPath(shape, scaledAlpha(Palette::green.resolve(this), on));
    // Outline and fill cross-fade: with `on` at 0.25 the green is scaled by 0.25 and the outline
    // by 0.75.
    if (on < 1) {
        QPen pen(scaledAlpha(Palette::muted.resolve(this), 1 - on), 1);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The stroke's centre line lies 0.5 inside the box, hence 4 - 0.5 = 3.5.
        painter.drawPath(Shapes::continuousRect(Shapes::strokeInside(box, 1), 3.5));
    }
    if (isChecked() || on > 0)
        Symbol::draw(
            painter, u"checkmark", box, Typography::glyphBold(), scaledAlpha(Palette::onGreen.resolve(this), on));
    if (const qreal veil = activeHover(); veil > 0)
        painter.fillPath(shape, scaledAlpha(Palette::hover.resolve(this), veil));
}

} // namespace pomarel
