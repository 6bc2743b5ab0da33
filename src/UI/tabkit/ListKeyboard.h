#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QKeyEvent;
class QShortcut;
class QWidget;

namespace pomarel {

class SearchField;
class SearchFieldHandle;

// The keyboard of a panel tab's list. On the list: Down and Up step the
// selection, Return opens and Escape clears (each handled only when the
// tab's action did something, else the key goes on to the window), and a
// typed character or Backspace edits the search by type-ahead and moves to
// the search field; Tab goes on in the window's order (the selected row
// hands it to its controls there). Ctrl+F (the platform's Find key) focuses
// the search field anywhere in the tab. While disabled (an overlay covers the tab) no key is
// taken, and a focused search field hands the focus back to the list. Only
// the tab in front takes keys and focus; showing a tab, or its window
// becoming the active one while neither the list nor the search field has
// the focus, focuses its list.
class ListKeyboard : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(int)> move;
        std::function<bool()> open;
        std::function<bool()> clear;
        std::function<void()> revealSearch = [] {};
        // The tab's search text, and how the tab takes a new one.
        std::function<QString()> query;
        std::function<void(const QString&)> setQuery;
        // The selected row's context menu, opened from the keyboard; false
        // when no row is selected.
        std::function<bool()> showMenu = [] { return false; };
    };

    ListKeyboard(QWidget* tab, QWidget* list, SearchField* search, SearchFieldHandle* handle, Actions actions);

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    // Puts the keyboard focus on the list.
    void focusList();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool typeToSearch(QKeyEvent* event);
    static bool isMenuKey(const QKeyEvent* event);
    void askForMenu();
    bool isTabShown() const;

    QPointer<QWidget> m_tab;
    QPointer<QWidget> m_list;
    QPointer<SearchField> m_search;
    QPointer<SearchFieldHandle> m_handle;
    QShortcut* m_find;
    Actions m_actions;
    bool m_enabled = true;
};

} // namespace pomarel
