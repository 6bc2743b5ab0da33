#pragma once

#include <QtGlobal>
#include <functional>
#include <optional>

namespace pomarel::X11KeyGrabs {

// System-wide key combinations on X11: passive key grabs on the root window of
// the application's own X connection, seen through a native event filter.
//
// Combinations are given as they are stored: a virtual key code of the Mac
// keyboard layout (ANSI letters and digits, punctuation, function, keypad and
// navigation keys) and a modifier mask with command 0x100, shift 0x200,
// option 0x800 and control 0x1000. Command is the Super key (Mod4), option is
// Alt (Mod1).
//
// Everything here runs on the main thread. Without an X11 connection (a
// Wayland session, the offscreen platform, no GUI application) every call
// reports failure and nothing else happens.

// The X key symbol for a stored key code, or nothing for a code the table
// does not know.
std::optional<quint32> keySymFor(quint32 keyCode);

// The stored key code of an X key symbol (lower-case letters), or nothing for
// a key the table does not know.
std::optional<quint32> keyCodeFor(quint32 keySym);

// The X core modifier mask for a stored modifier mask (bits the table does not
// know are ignored).
quint16 xModifiersFor(quint32 modifierMask);

// Whether the application runs on an X11 connection, so grabs can be made.
bool available();

// Installs the one event filter that reports presses of grabbed combinations
// to `onPressed` with the number given at `grab`. Returns false without X11.
bool installHandler(std::function<void(quint32 number)> onPressed);

// Grabs the combination on the root window, once for every state of the
// Caps Lock and Num Lock keys, so the combination works with either lock on.
// Returns false when there is no X11 connection, the key has no X key symbol
// or no key on this keyboard, or the server refused one of the grabs (another
// client holds the combination); nothing stays grabbed then.
bool grab(quint32 number, quint32 keyCode, quint32 modifierMask);

// Releases the grabs made for `number`; does nothing for an unknown number.
void ungrab(quint32 number);

} // namespace pomarel::X11KeyGrabs
