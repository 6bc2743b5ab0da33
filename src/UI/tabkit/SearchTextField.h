#pragma once

#include <QLineEdit>
#include <functional>

namespace pomarel {

// The borderless one-line text field of the search row. While it has the
// keyboard, Up and Down step the owner's list, Return opens and Escape asks
// the owner first: when the owner had nothing to clear, the field gives up
// focus and the Escape goes on to the window. Focus, by any means, puts the
// caret at the end of the text without selecting it.
class SearchTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit SearchTextField(QWidget* parent = nullptr);

    std::function<void()> onSubmit = [] {};
    std::function<void(int)> onMove = [](int) {};
    std::function<bool()> onEscape = [] { return false; };
    std::function<void(bool)> onFocusChange = [](bool) {};

    // Whether the field holds the keyboard in its window.
    bool hasKeyboard() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_focusedByClick = false;
};

} // namespace pomarel
