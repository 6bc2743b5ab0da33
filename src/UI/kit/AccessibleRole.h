#pragma once

#include <QAccessible>

class QWidget;

namespace pomarel::AccessibleRole {

// Gives a widget the role assistive technologies see for it (a heading, a
// modal card, a list row) in place of the generic one of a plain widget.
void set(QWidget* widget, QAccessible::Role role);

} // namespace pomarel::AccessibleRole
