/*
 * Writes text into the attached field, or holds the latest text as pending while no visible field
 * can take it.
 */
#include "UI/tabkit/SearchFieldHandle.h"

#include "UI/tabkit/SearchTextField.h"

namespace pomarel {

bool SearchFieldHandle::type(const QString& text)
{
    if (!m_field || !m_field->window() || !m_field->isVisible()) {
        m_pending = text;
        return false;
    }
    m_pending.reset();
    if (!m_field->hasFocus())
        m_field->setFocus(Qt::OtherFocusReason);
    // setText() emits no textEdited, so the caller passes the query on itself, as
    // ListKeyboard::typeToSearch() does.
    m_field->setText(text);
    m_field->deselect();
    m_field->setCursorPosition(int(text.size()));
    return true;
}

void SearchFieldHandle::attach(SearchTextField* field)
{
    if (m_field == field)
        return;
    m_field = field;
    m_pending.reset();
}

} // namespace pomarel
