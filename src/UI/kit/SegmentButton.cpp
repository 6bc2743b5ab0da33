/*
 * Wraps a label in a checkable button whose checked state is changed by the caller and not by a
 * press. Both constructors end in setUp, which sizes the button to its label and repaints it when
 * the state is toggled. The painting draws only the background; the label draws the text.
 */
#include "UI/kit/SegmentButton.h"

#include "UI/kit/Shapes.h"

#include <QHBoxLayout>
#include <QPainter>

namespace pomarel {

SegmentButton::SegmentButton(const QString& text, QWidget* parent)
    : KitButton(HoverTracking::plain, parent)
{
    setUp(new ThemeLabel(text));
}

SegmentButton::SegmentButton(QWidget* label, QWidget* parent)
    : KitButton(HoverTracking::plain, parent)
{
    setUp(label);
}

void SegmentButton::setUp(QWidget* label)
{
    // Checked is the "selected" state assistive technologies read; only the
    // caller changes it.
    setCheckable(true);
    setFont(Typography::tab());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_label = label;
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(label);
    // Presses and hover must reach the button and not its label. The loop below covers nested
    // widgets too, but only those that exist at this point.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QWidget* child : label->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QAbstractButton::toggled, this, qOverload<>(&QWidget::update));
}

// Qt's own version would flip a checkable button on each click. With this one the click is still
// signalled while the state stays as it was.
void SegmentButton::nextCheckState()
{
    // A press reports only; `isOn` is given by the caller.
}

QColor SegmentButton::foreground() const
{
    const QColor muted = Palette::muted.resolve(this);
    const QColor ink = Palette::ink.resolve(this);
    return isOn() ? ink : mixColors(muted, ink, hoverAmount());
}

void SegmentButton::paintEvent(QPaintEvent*)
{
    if (!isOn())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(Shapes::continuousRect(QRectF(rect()), 6), Palette::line.resolve(this));
}

} // namespace pomarel
