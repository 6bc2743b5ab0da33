#include "UI/panel/ListKeyboard.h"

#include "Model/TypeAhead.h"
#include "UI/kit/AccessibleRole.h"
#include "UI/panel/SearchField.h"
#include "UI/panel/SearchFieldHandle.h"
#include "UI/panel/SearchTextField.h"

#include <QEvent>
#include <QKeyEvent>
#include <QShortcut>
#include <QWidget>

namespace pomarel {

ListKeyboard::ListKeyboard(QWidget* tab, QWidget* list, SearchField* search, SearchFieldHandle* handle, Actions actions)
    : QObject(tab)
    , m_tab(tab)
    , m_list(list)
    , m_search(search)
    , m_handle(handle)
    , m_find(new QShortcut(QKeySequence::Find, tab))
    , m_actions(std::move(actions))
{
    list->setFocusPolicy(Qt::StrongFocus);
    AccessibleRole::set(list, QAccessible::List);

    list->installEventFilter(this);
    tab->installEventFilter(this);
    m_find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(m_find, &QShortcut::activated, this, [this] {
        m_actions.revealSearch();
        if (m_search)
            m_search->field()->setFocus(Qt::ShortcutFocusReason);
    });
}

void ListKeyboard::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    m_find->setEnabled(enabled);
    if (m_search)
        m_search->setKeysEnabled(enabled);
    if (!enabled && m_search && m_search->field()->hasFocus())
        focusList();
}

bool ListKeyboard::isTabShown() const
{
    // A tab behind another in the panel is hidden even while the panel's
    // window is closed; the tab in front counts as shown then.
    return m_tab && m_list && m_tab->isVisibleTo(m_tab->window()) && m_list->isVisibleTo(m_tab->window());
}

void ListKeyboard::focusList()
{
    // Only the tab in front takes the focus: a hidden list that held it would
    // get the keys once the window is shown again.
    if (isTabShown())
        m_list->setFocus(Qt::OtherFocusReason);
}

bool ListKeyboard::eventFilter(QObject* watched, QEvent* event)
{
    // The tab coming to the front (switched to, or its window opened) puts
    // the focus on its list.
    if (watched == m_tab && event->type() == QEvent::Show) {
        focusList();
        return QObject::eventFilter(watched, event);
    }
    // The window became the active one: the list takes the focus unless the
    // list or the search field holds it already.
    if (watched == m_tab && event->type() == QEvent::WindowActivate) {
        const bool searchHasIt = m_search && m_search->field()->hasFocus();
        if (!(m_list && m_list->hasFocus()) && !searchHasIt)
            focusList();
        return QObject::eventFilter(watched, event);
    }
    if (watched != m_list || event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (!m_enabled || !isTabShown()) {
        key->ignore();
        return false;
    }
    switch (key->key()) {
    case Qt::Key_Down:
        m_actions.move(+1);
        return true;
    case Qt::Key_Up:
        m_actions.move(-1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A held Return opens once, not once per repeat.
        return key->isAutoRepeat() || m_actions.open();
    case Qt::Key_Escape:
        return m_actions.clear();
    case Qt::Key_Tab:
        if (key->modifiers() == Qt::NoModifier && m_actions.enterSelected())
            return true;
        visitOwnControlsAfterList();
        return QObject::eventFilter(watched, event);
    default:
        return typeToSearch(key);
    }
}

void ListKeyboard::visitOwnControlsAfterList()
{
    // Tab into the tab lands on its list (the tab's focus proxy) and would
    // pass by the tab's own controls that come before the list (its header's,
    // some made after the list): they are visited right after it instead.
    QList<QWidget*> before;
    for (QWidget* w = m_tab->nextInFocusChain(); w && w != m_list && w != m_tab; w = w->nextInFocusChain()) {
        if (m_tab->isAncestorOf(w) && w->focusPolicy() != Qt::NoFocus)
            before.append(w);
    }
    QWidget* previous = m_list;
    for (QWidget* w : std::as_const(before)) {
        QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

bool ListKeyboard::typeToSearch(QKeyEvent* event)
{
    const TypeAhead::Key key = TypeAhead::Key::fromKeyPress(event->modifiers(), event->key(), event->text());
    QString current = m_actions.query();
    if (m_handle && m_handle->field() && m_handle->field()->isVisible())
        current = m_handle->field()->text();
    else if (m_handle && m_handle->pending())
        current = *m_handle->pending();
    const std::optional<QString> next = TypeAhead::query(current, key);
    if (!next)
        return false;
    m_actions.setQuery(*next);
    if (!m_handle || !m_handle->type(*next)) {
        m_actions.revealSearch();
        if (m_search)
            m_search->field()->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

} // namespace pomarel
