/*
 * A frameless, transparent line edit that turns navigation keys into calls: Up and Down to onMove
 * with -1 and +1, Return and Enter to onSubmit, Escape to onEscape. Other keys edit the text as
 * usual, and focus changes go to onFocusChange after QLineEdit has handled them.
 */
#include "UI/panel/SearchTextField.h"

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
        // True from onEscape means the key was used and stops here; false gives up the focus and
        // lets the key travel on.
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
        onSubmit();
        event->accept();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void SearchTextField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // QLineEdit selects the whole text when focus comes by Tab; dropping that and going to the end
    // makes typing extend the search, not replace it.
    deselect();
    setCursorPosition(int(text().size()));
    onFocusChange(true);
}

void SearchTextField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    onFocusChange(false);
}

} // namespace pomarel
