/*
 * Words the two refusals a global shortcut can meet; both texts are translated at each call, so
 * they follow the translator installed at that moment.
 */
#include "UI/settings/ShortcutNote.h"

#include "Platform/X11KeyGrabs.h"

#include <QCoreApplication>

namespace pomarel::ShortcutNote {

QString unregistered()
{
    // Asked first, because without key grabs recording another combination would not help.
    if (!X11KeyGrabs::available())
        return QCoreApplication::translate(
            "ShortcutNote", "Global shortcuts are not available in this session (they need an X11 desktop).");
    return QCoreApplication::translate("ShortcutNote", "Another app uses this shortcut — record a different one.");
}

QString taken()
{
    return QCoreApplication::translate(
        "ShortcutNote", "Pomarel's other shortcut already uses this combination — record a different one.");
}

} // namespace pomarel::ShortcutNote
