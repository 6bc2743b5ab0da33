/*
 * Puts a new note in a stretching horizontal layout and an optional action beside it at its own
 * width, centred vertically.
 */
#include "UI/settings/SettingsRowNote.h"

#include "UI/settings/SettingsNote.h"

#include <QHBoxLayout>

namespace pomarel {

SettingsRowNote::SettingsRowNote(const QString& text, bool isError, QWidget* action, QWidget* parent)
    : QWidget(parent)
    , m_note(new SettingsNote(text, isError))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 8);
    layout->setSpacing(8);
    layout->addWidget(m_note, 1);
    if (action) {
        // Adds to the layout's own spacing, so the action stands further off than 8.
        layout->addSpacing(8);
        layout->addWidget(action, 0, Qt::AlignVCenter);
    }
}

} // namespace pomarel
