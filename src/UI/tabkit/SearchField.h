#pragma once

#include <QWidget>
#include <functional>

namespace pomarel {

class KeyCap;
class SearchFieldHandle;
class SearchTextField;
class SymbolButton;

// The search row of a panel tab: a magnifier, the text field, and at its end
// a clear button while there is text, else the key cap of the shortcut that
// focuses it. Outlined in Palette::muted while focused, else Palette::line.
// While keys are off (an overlay covers the tab) Return and the arrows do
// nothing and Escape only takes the focus off the field.
class SearchField : public QWidget {
    Q_OBJECT
public:
    SearchField(const QString& prompt, SearchFieldHandle* handle, QWidget* parent = nullptr);

    SearchTextField* field() const { return m_field; }
    SymbolButton* clearButton() const { return m_clear; }
    KeyCap* keyCap() const { return m_keyCap; }

    QString query() const;
    // Shows `query` without reporting it back.
    void setQuery(const QString& query);
    void setKeysEnabled(bool enabled) { m_keysEnabled = enabled; }
    bool isFocused() const { return m_focused; }

    std::function<void()> submit = [] {};
    std::function<void(int)> move = [](int) {};
    std::function<bool()> escape = [] { return false; };

Q_SIGNALS:
    // The user edited the text (typing, the clear button).
    void queryEdited(const QString& query);
    void focusChanged(bool focused);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateTrailing();

    SearchTextField* m_field;
    SymbolButton* m_clear;
    KeyCap* m_keyCap;
    bool m_keysEnabled = true;
    bool m_focused = false;
};

} // namespace pomarel
