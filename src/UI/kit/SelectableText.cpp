/*
 * Shows plain text that can be selected by mouse or keyboard, in a colour resolved again at each
 * show and paint, so a changed theme colour is picked up at the next repaint.
 */
#include "UI/kit/SelectableText.h"

namespace pomarel {

SelectableText::SelectableText(const QString& text, const QFont& font, DynamicColor color, QWidget* parent)
    : QLabel(parent)
    , m_color(color)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setCursor(Qt::IBeamCursor);
    recolour();
}

void SelectableText::recolour()
{
    const QColor color = m_color.resolve(this);
    QPalette palette = this->palette();
    // Setting a palette asks for another repaint, so without this return painting would keep
    // triggering itself.
    if (palette.color(QPalette::WindowText) == color)
        return;
    // All three groups get the colour, so the text keeps it in an inactive window or when
    // disabled.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, color);
        palette.setColor(group, QPalette::Text, color);
    }
    setPalette(palette);
}

void SelectableText::showEvent(QShowEvent* event)
{
    recolour();
    QLabel::showEvent(event);
}

void SelectableText::paintEvent(QPaintEvent* event)
{
    recolour();
    QLabel::paintEvent(event);
}

} // namespace pomarel
