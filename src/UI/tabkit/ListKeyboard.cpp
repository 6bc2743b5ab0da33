#include "UI/tabkit/ListKeyboard.h"

#include "Model/TypeAhead.h"
#include "UI/kit/AccessibleRole.h"
#include "UI/tabkit/SearchField.h"
#include "UI/tabkit/SearchFieldHandle.h"
#include "UI/tabkit/SearchTextField.h"

#include <QApplication>
#include <QContextMenuEvent>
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
    // The context menu asked for from the keyboard while the list itself has
    // the focus (the Menu key, as the window system tells it): the selected
    // row's.
    if (watched == m_list && event->type() == QEvent::ContextMenu
        && static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
        if (m_enabled && isTabShown() && m_list->window()->focusWidget() == m_list && m_actions.showMenu()) {
            event->accept();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
    if (watched != m_list || event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (!m_enabled || !isTabShown()) {
        key->ignore();
        return false;
    }
    if (isMenuKey(key)) {
        if (!key->isAutoRepeat())
            askForMenu();
        return true;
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
        // A Return that a control inside the list left (it has the focus, and
        // the key is not its) opens nothing: the selected row is not the
        // control's. A held Return opens once, not once per repeat.
        if (QWidget* focus = QApplication::focusWidget(); focus && focus != m_list && m_list->isAncestorOf(focus))
            return false;
        return key->isAutoRepeat() || m_actions.open();
    case Qt::Key_Escape:
        return m_actions.clear();
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return QObject::eventFilter(watched, event);
    default:
        return typeToSearch(key);
    }
}

bool ListKeyboard::isMenuKey(const QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return (event->key() == Qt::Key_Menu && modifiers == Qt::NoModifier)
        || (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
}

void ListKeyboard::askForMenu()
{
    // As the window system does for the Menu key: the widget with the focus
    // is asked for its context menu (one it has not goes to its row), at its
    // place. The list's own comes back to eventFilter().
    QWidget* focus = m_list->window()->focusWidget();
    if (!focus || !(focus == m_list || m_list->isAncestorOf(focus)))
        focus = m_list;
    const QPoint at(focus->width() / 2, focus->height() / 2);
    QContextMenuEvent ask(QContextMenuEvent::Keyboard, at, focus->mapToGlobal(at), Qt::NoModifier);
    QCoreApplication::sendEvent(focus, &ask);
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
