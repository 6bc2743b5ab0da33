/*
 * Lines up a title, an optional info button and an optional control in the layout inherited from
 * SettingsCardRow. The reading mode decides whether the title also becomes the accessible name of
 * the control, of the row, or of neither. The title's colour follows the enabled state through
 * changeEvent.
 */
#include "UI/settings/SettingsRow.h"

#include "UI/kit/ThemeLabel.h"
#include "UI/settings/InfoButton.h"

#include <QEvent>
#include <QHBoxLayout>

namespace pomarel {

SettingsRow::SettingsRow(
    const QString& title, std::optional<Info> info, SettingsRowReading reading, QWidget* control, QWidget* parent)
    : SettingsCardRow(nullptr, parent)
    , m_title(new ThemeLabel(title, Typography::row(), Palette::ink))
    , m_control(control)
    , m_reading(reading)
{
    m_title->setWrapping(true);
    QHBoxLayout* layout = rowLayout();
    layout->setSpacing(4);
    layout->addWidget(m_title, 0, Qt::AlignVCenter);
    if (info) {
        // The button's callback keeps its own copy, since info ends with the constructor.
        const QString text = info->text;
        m_info = new InfoButton(info->topic, std::nullopt, false, [text] { return text; });
        layout->addWidget(m_info, 0, Qt::AlignVCenter);
    }
    layout->addStretch(1);
    // The stretch can shrink to nothing, but this fixed space stays and keeps a long title off the
    // control.
    layout->addSpacing(12);
    if (control) {
        layout->addWidget(control, 0, Qt::AlignVCenter);
        // A name the control already has is kept; only an unnamed one takes the title.
        if (reading == SettingsRowReading::control && control->accessibleName().isEmpty())
            control->setAccessibleName(title);
    }
    if (reading == SettingsRowReading::value)
        setAccessibleName(title);
    // A row created under a disabled parent is disabled from the start, so the colour is set once
    // without waiting for a change event.
    applyEnabled();
}

void SettingsRow::changeEvent(QEvent* event)
{
    SettingsCardRow::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        applyEnabled();
}

void SettingsRow::applyEnabled()
{
    m_title->setColor(isEnabled() ? Palette::ink : Palette::ink.withOpacity(0.45));
}

} // namespace pomarel
