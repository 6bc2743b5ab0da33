#include "UI/kit/LabelButton.h"

#include "UI/kit/AccessibleRole.h"
#include "UI/kit/DisplayText.h"
#include "UI/kit/FocusRing.h"
#include "UI/kit/ReturnPress.h"
#include "UI/kit/Shapes.h"

#include <QHBoxLayout>
#include <QPainter>

namespace pomarel {

LabelButton::LabelButton(QWidget* label, QWidget* parent)
    : QAbstractButton(parent)
    , m_label(label)
{
    AccessibleRole::readAsButton(this);
    setFocusPolicy(Qt::TabFocus);
    FocusRing::showForKeyboardOnly(this);
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(label->sizePolicy());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(label, 1);
    // The label is what is seen; the button takes its clicks.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LabelButton::setHelp(const QString& help)
{
    // The tooltip shows the name: it is no description of its own.
    setAccessibleName(help);
    setToolTip(DisplayText::tooltip(help));
}

void LabelButton::keyPressEvent(QKeyEvent* event)
{
    if (!ReturnPress::handle(this, event))
        QAbstractButton::keyPressEvent(event);
}

QSize LabelButton::sizeHint() const
{
    return m_label->sizeHint();
}

QSize LabelButton::minimumSizeHint() const
{
    return m_label->minimumSizeHint();
}

void LabelButton::paintEvent(QPaintEvent*)
{
    // The label draws itself; the button adds only the keyboard's ring.
    if (!FocusRing::shown(this))
        return;
    QPainter painter(this);
    FocusRing::paint(painter, Shapes::continuousRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6), this);
}

} // namespace pomarel
