/*
 * A wrapping label in small type whose error flag decides between red and muted, both at
 * construction and later.
 */
#include "UI/settings/SettingsNote.h"

namespace pomarel {

SettingsNote::SettingsNote(const QString& text, bool isError, QWidget* parent)
    : ThemeLabel(text, Typography::small(), isError ? Palette::red : Palette::muted, parent)
    , m_isError(isError)
{
    setWrapping(true);
}

void SettingsNote::setError(bool isError)
{
    m_isError = isError;
    setColor(isError ? Palette::red : Palette::muted);
}

} // namespace pomarel
