#include "UI/settings/InfoPopoverContent.h"

#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace pomarel {

InfoPopoverContent::InfoPopoverContent(
    const QString& topic, bool showsTitle, bool monospaced, const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_body(new QLabel)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    if (showsTitle) {
        m_heading = new ThemeLabel(topic, Typography::heading(), Palette::ink);
        m_heading->setWrapping(true);
        layout->addWidget(m_heading);
    }
    // The text is shown as written, never read as markup, and can be
    // selected and copied.
    m_body->setTextFormat(Qt::PlainText);
    m_body->setText(text);
    m_body->setWordWrap(true);
    m_body->setFont(monospaced ? Typography::meta() : Typography::body());
    m_body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_body->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(m_body);
    setFixedWidth(width);
    applyColors();
}

void InfoPopoverContent::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyColors();
}

void InfoPopoverContent::showEvent(QShowEvent* event)
{
    // The appearance is known once the popover's window has taken it.
    QWidget::showEvent(event);
    applyColors();
}

void InfoPopoverContent::applyColors()
{
    QPalette p = m_body->palette();
    p.setColor(QPalette::WindowText, Palette::ink2.resolve(this));
    p.setColor(QPalette::Text, Palette::ink2.resolve(this));
    p.setColor(QPalette::Highlight, Palette::blue.resolve(this));
    m_body->setPalette(p);
}

} // namespace pomarel
