#pragma once

#include "UI/kit/Theme.h"

#include <QString>
#include <optional>

class QMenu;
class QPoint;
class QWidget;

// Menus in the theme: items in Palette::ink (Palette::faint while disabled)
// on Palette::tooltip, framed by a rounded Palette::line hairline, the item
// under the pointer on Palette::selection, in the theme's body font, in the
// appearance in effect where the menu is opened from. Every menu the windows
// open is made up this way.
namespace pomarel::MenuTheme {

// Gives `menu` the theme's look as it is drawn at `source`, now and each time
// the menu is about to show, so that a menu kept for later follows a change
// of appearance.
void apply(QMenu* menu, const QWidget* source);

// Opens `menu` at `at` (global). Opened from the keyboard, its first entry
// that can be chosen is current at once: a reader names it, and the arrows
// go on from it.
void popup(QMenu* menu, const QPoint& at, bool fromKeyboard);

// The look of a menu under `scheme`.
QString styleSheet(std::optional<ColorScheme> scheme);

} // namespace pomarel::MenuTheme
