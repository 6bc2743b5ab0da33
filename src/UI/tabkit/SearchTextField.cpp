#include "UI/tabkit/SearchTextField.h"

#include "UI/kit/Theme.h"

#include <QApplication>
#include <QKeyEvent>

namespace pomarel {

SearchTextField::SearchTextField(QWidget* parent)
    : QLineEdit(parent)
{
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QFont f = Typography::body();
    f.setPixelSize(12);
    setFont(f);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
}

bool SearchTextField::hasKeyboard() const
{
    return hasFocus() && window() && window()->isActiveWindow();
}

void SearchTextField::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        if (!onEscape()) {
            clearFocus();
            event->ignore(); // on to the window
            return;
        }
        event->accept();
        return;
    case Qt::Key_Up:
        onMove(-1);
        event->accept();
        return;
    case Qt::Key_Down:
        onMove(+1);
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A held Return opens once, not once per repeat.
        if (!event->isAutoRepeat())
            onSubmit();
        event->accept();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void SearchTextField::mousePressEvent(QMouseEvent* event)
{
    // A click that brings the focus into the field leaves the caret at the
    // end of the text, as any other way in does; once inside, clicks place it.
    QLineEdit::mousePressEvent(event);
    if (m_focusedByClick) {
        m_focusedByClick = false;
        deselect();
        setCursorPosition(int(text().size()));
    }
}

void SearchTextField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // The focus comes before the click that brought it.
    m_focusedByClick = event->reason() == Qt::MouseFocusReason;
    deselect();
    setCursorPosition(int(text().size()));
    onFocusChange(true);
}

void SearchTextField::focusOutEvent(QFocusEvent* event)
{
    m_focusedByClick = false;
    QLineEdit::focusOutEvent(event);
    onFocusChange(false);
}

} // namespace pomarel
