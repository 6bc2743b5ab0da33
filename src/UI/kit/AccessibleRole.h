#pragma once

#include <QAccessible>

class QAbstractButton;
class QWidget;

namespace pomarel::AccessibleRole {

// Makes the application's own accessible object, which also lists the popups
// kept in it (keepInApplication()). Call it once the application exists;
// the functions below call it too.
void install();

// Gives a widget the role assistive technologies see for it (a window, a
// heading, a modal card, a radio button, a page tab) in place of the generic
// one of a plain widget; a checkable button so given reads as on (checked, or
// selected for a tab) while it is checked, and can be pressed. It may be
// called at any time, also after a reader has seen the widget.
void set(QWidget* widget, QAccessible::Role role);

// Reads `button` as a push button, or as a check box while it is checkable,
// whose tooltip is no description when it only repeats the button's name (an
// icon button is named by its help, which its tooltip shows). Call it as the
// button is made; a role given by set() replaces it.
void readAsButton(QAbstractButton* button);

// The value read for `widget` (a stepper's figure with its unit).
void setValue(QWidget* widget, const QString& value);

// Lists a popup window that holds a whole view (the attached panel) among the
// application's windows while it is shown, as the toolkit lists other
// windows; a reader can then walk it.
void keepInApplication(QWidget* window);

// Drops the interface the toolkit made for `object` so far, so that the next
// one asked for comes from the factories as they answer now. Any change told
// to assistive technologies makes one (a tooltip turned into a description,
// a name set in a constructor), whether a reader listens or not, and the
// toolkit keeps it for the object's life: whatever gives a widget an
// interface of its own after it was made calls this.
void renew(QObject* object);

// What a reader says for a text that may be markup (a tooltip): its plain
// characters.
QString plainText(const QString& text);

// Lets `widget` and everything in it be taken out of what assistive
// technologies see (behind a modal card) and put back; call it once, before
// the widget is first seen by one, then setHidden as often as needed.
void makeHidable(QWidget* widget);
void setHidden(QWidget* widget, bool hidden);
bool isHidden(const QWidget* widget);

} // namespace pomarel::AccessibleRole
