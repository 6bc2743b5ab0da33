#include "UI/kit/LabelButton.h"

#include "UI/kit/DisplayText.h"

#include <QHBoxLayout>

namespace pomarel {

LabelButton::LabelButton(QWidget* label, QWidget* parent)
    : QAbstractButton(parent)
    , m_label(label)
{
    setFocusPolicy(Qt::NoFocus);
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
    setToolTip(DisplayText::tooltip(help));
    setAccessibleName(help);
}

QSize LabelButton::sizeHint() const
{
    return m_label->sizeHint();
}

QSize LabelButton::minimumSizeHint() const
{
    return m_label->minimumSizeHint();
}

void LabelButton::paintEvent(QPaintEvent*) { }

} // namespace pomarel
