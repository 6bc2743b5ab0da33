#include "UI/kit/ReturnPress.h"

#include <QAbstractButton>
#include <QDialog>
#include <QKeyEvent>

namespace pomarel::ReturnPress {

bool handle(QAbstractButton* button, QKeyEvent* event)
{
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!isReturn || button->isCheckable() || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    // A dialog's Return is its default action's, wherever the focus is.
    if (qobject_cast<QDialog*>(button->window()))
        return false;
    event->accept();
    if (!event->isAutoRepeat() && button->isEnabled())
        button->click();
    return true;
}

} // namespace pomarel::ReturnPress
