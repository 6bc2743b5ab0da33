#include "UI/kit/OverlayTitle.h"

#include "UI/kit/AccessibleRole.h"
#include "UI/kit/Theme.h"

#include <QAccessible>
#include <QPointer>
#include <QTimer>

namespace pomarel {

OverlayTitle::OverlayTitle(const QString& text, QWidget* parent)
    : ThemeLabel(text, Typography::heading(), Palette::ink, parent)
{
    setWrapping(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    AccessibleRole::set(this, QAccessible::Heading);
}

void OverlayTitle::showEvent(QShowEvent* event)
{
    ThemeLabel::showEvent(event);
    if (m_focusAsked)
        return;
    m_focusAsked = true;
    // After the first layout pass that shows the title, a screen reader
    // moves to it.
    QTimer::singleShot(0, this, [this] {
        m_isFocused = true;
        if (QAccessible::isActive()) {
            QAccessibleEvent focus(this, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        }
    });
}

} // namespace pomarel
