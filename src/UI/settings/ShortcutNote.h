#pragma once

#include <QString>

namespace pomarel::ShortcutNote {

// Why a global shortcut that is switched on is not registered: global keys
// need an X11 session; otherwise another program holds the combination.
QString unregistered();

// Why a recorded combination was refused: the program's other shortcut.
QString taken();

} // namespace pomarel::ShortcutNote
