#pragma once

#include <QAccessible>

class QWidget;

namespace pomarel::AccessibleRole {

// Gives a widget the role assistive technologies see for it (a heading, a
// modal card, a list row) in place of the generic one of a plain widget.
void set(QWidget* widget, QAccessible::Role role);

// Lets `widget` and everything in it be taken out of what assistive
// technologies see (behind a modal card) and put back; call it once, before
// the widget is first seen by one, then setHidden as often as needed.
void makeHidable(QWidget* widget);
void setHidden(QWidget* widget, bool hidden);
bool isHidden(const QWidget* widget);

} // namespace pomarel::AccessibleRole
