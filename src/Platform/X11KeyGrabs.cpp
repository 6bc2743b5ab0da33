/*
 * Turns stored key combinations into passive grabs on the X root window and reports their presses
 * by number. A grab translates the stored key code to a key symbol and then to a key of the
 * current keyboard, asks the server for one grab per lock key state, and records the result in the
 * event filter. The filter compares incoming key events with those records and calls the handler.
 * The records, the handler and the installed flag are process-wide state without locking, and each
 * record must match what the server holds, because it is the list used for releasing.
 */
#include "Platform/X11KeyGrabs.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <array>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

// Xlib last: its macros (None, Bool, Status) clash with names in Qt's headers.
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on

Q_LOGGING_CATEGORY(lcHotKeys, "pomarel.hotkeys")

namespace pomarel::X11KeyGrabs {
namespace {

// One table serves both directions through a linear search, so a code or symbol entered twice
// would resolve to its first row.
struct KeyEntry {
    quint32 keyCode;
    quint32 keySym;
};

// Mac virtual key codes (the positions of the ANSI keyboard) to X key symbols.
constexpr std::array kKeyTable {
    KeyEntry {0x00, XK_a},
    KeyEntry {0x01, XK_s},
    KeyEntry {0x02, XK_d},
    KeyEntry {0x03, XK_f},
    KeyEntry {0x04, XK_h},
    KeyEntry {0x05, XK_g},
    KeyEntry {0x06, XK_z},
    KeyEntry {0x07, XK_x},
    KeyEntry {0x08, XK_c},
    KeyEntry {0x09, XK_v},
    KeyEntry {0x0B, XK_b},
    KeyEntry {0x0C, XK_q},
    KeyEntry {0x0D, XK_w},
    KeyEntry {0x0E, XK_e},
    KeyEntry {0x0F, XK_r},
    KeyEntry {0x10, XK_y},
    KeyEntry {0x11, XK_t},
    KeyEntry {0x12, XK_1},
    KeyEntry {0x13, XK_2},
    KeyEntry {0x14, XK_3},
    KeyEntry {0x15, XK_4},
    KeyEntry {0x16, XK_6},
    KeyEntry {0x17, XK_5},
    KeyEntry {0x18, XK_equal},
    KeyEntry {0x19, XK_9},
    KeyEntry {0x1A, XK_7},
    KeyEntry {0x1B, XK_minus},
    KeyEntry {0x1C, XK_8},
    KeyEntry {0x1D, XK_0},
    KeyEntry {0x1E, XK_bracketright},
    KeyEntry {0x1F, XK_o},
    KeyEntry {0x20, XK_u},
    KeyEntry {0x21, XK_bracketleft},
    KeyEntry {0x22, XK_i},
    KeyEntry {0x23, XK_p},
    KeyEntry {0x24, XK_Return},
    KeyEntry {0x25, XK_l},
    KeyEntry {0x26, XK_j},
    KeyEntry {0x27, XK_apostrophe},
    KeyEntry {0x28, XK_k},
    KeyEntry {0x29, XK_semicolon},
    KeyEntry {0x2A, XK_backslash},
    KeyEntry {0x2B, XK_comma},
    KeyEntry {0x2C, XK_slash},
    KeyEntry {0x2D, XK_n},
    KeyEntry {0x2E, XK_m},
    KeyEntry {0x2F, XK_period},
    KeyEntry {0x30, XK_Tab},
    KeyEntry {0x31, XK_space},
    KeyEntry {0x32, XK_grave},
    KeyEntry {0x33, XK_BackSpace},
    KeyEntry {0x35, XK_Escape},
    KeyEntry {0x40, XK_F17},
    KeyEntry {0x41, XK_KP_Decimal},
    KeyEntry {0x43, XK_KP_Multiply},
    KeyEntry {0x45, XK_KP_Add},
    KeyEntry {0x47, XK_Clear},
    KeyEntry {0x4B, XK_KP_Divide},
    KeyEntry {0x4C, XK_KP_Enter},
    KeyEntry {0x4E, XK_KP_Subtract},
    KeyEntry {0x4F, XK_F18},
    KeyEntry {0x50, XK_F19},
    KeyEntry {0x51, XK_KP_Equal},
    KeyEntry {0x52, XK_KP_0},
    KeyEntry {0x53, XK_KP_1},
    KeyEntry {0x54, XK_KP_2},
    KeyEntry {0x55, XK_KP_3},
    KeyEntry {0x56, XK_KP_4},
    KeyEntry {0x57, XK_KP_5},
    KeyEntry {0x58, XK_KP_6},
    KeyEntry {0x59, XK_KP_7},
    KeyEntry {0x5A, XK_F20},
    KeyEntry {0x5B, XK_KP_8},
    KeyEntry {0x5C, XK_KP_9},
    KeyEntry {0x60, XK_F5},
    KeyEntry {0x61, XK_F6},
    KeyEntry {0x62, XK_F7},
    KeyEntry {0x63, XK_F3},
    KeyEntry {0x64, XK_F8},
    KeyEntry {0x65, XK_F9},
    KeyEntry {0x67, XK_F11},
    KeyEntry {0x69, XK_F13},
    KeyEntry {0x6A, XK_F16},
    KeyEntry {0x6B, XK_F14},
    KeyEntry {0x6D, XK_F10},
    KeyEntry {0x6F, XK_F12},
    KeyEntry {0x71, XK_F15},
    KeyEntry {0x72, XK_Help},
    KeyEntry {0x73, XK_Home},
    KeyEntry {0x74, XK_Prior},
    KeyEntry {0x75, XK_Delete},
    KeyEntry {0x76, XK_F4},
    KeyEntry {0x77, XK_End},
    KeyEntry {0x78, XK_F2},
    KeyEntry {0x79, XK_Next},
    KeyEntry {0x7A, XK_F1},
    KeyEntry {0x7B, XK_Left},
    KeyEntry {0x7C, XK_Right},
    KeyEntry {0x7D, XK_Down},
    KeyEntry {0x7E, XK_Up},
};

// Bits of the stored modifier mask. They differ from X's own bits (shift is 0x200 here and 0x1 in
// X), so they must pass through xModifiersFor before they reach the server.
constexpr quint32 kCommand = 0x100;
constexpr quint32 kShift = 0x200;
constexpr quint32 kOption = 0x800;
constexpr quint32 kControl = 0x1000;

// The modifiers a combination is made of; lock keys and the rest are ignored
// when a press is matched.
constexpr quint16 kComboModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Xlib and xcb views of the application's one connection, borrowed from Qt and not closed here.
// Key lookups use the Xlib side, grabs the xcb side.
struct Connection {
    Display* display = nullptr;
    xcb_connection_t* xcb = nullptr;
    xcb_window_t root = 0;
};

std::optional<Connection> connection()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return std::nullopt;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display() || !x11->connection())
        return std::nullopt;
    Connection c;
    c.display = x11->display();
    c.xcb = x11->connection();
    c.root = static_cast<xcb_window_t>(DefaultRootWindow(c.display));
    return c;
}

// The modifier bit the Num Lock key sets on this server (usually Mod2), or 0.
quint16 numLockMask(Display* display)
{
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    if (numLock == 0)
        return 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return 0;
    quint16 mask = 0;
    // The map has 8 rows, one per modifier bit, each max_keypermod entries wide. With a width of
    // 4, Num Lock at index 16 is in row 4, giving 1 << 4 = 0x10, which is Mod2. The mask test ends
    // the outer loop after a hit.
    for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            if (map->modifiermap[modifier * map->max_keypermod + i] == numLock) {
                mask = static_cast<quint16>(1U << modifier);
                break;
            }
        }
    }
    XFreeModifiermap(map);
    return mask;
}

// The modifiers are kept without lock bits, as the filter compares them; the variants include the
// lock bits, as the server needs them for the release.
struct Grab {
    xcb_keycode_t keyCode = 0;
    quint16 modifiers = 0;
    QList<quint16> variants; // the modifier masks actually grabbed
};

class PressFilter final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        // The message pointer has this layout only for xcb events; for any other event type the
        // casts below would be wrong.
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit only marks events sent by another client, so 0x82 is still a key press (2).
        const quint8 type = event->response_type & 0x7F;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            return false;
        // Key releases share the layout of key presses, so one cast serves both.
        const auto* key = static_cast<const xcb_key_press_event_t*>(message);
        // Control with Caps Lock on arrives as 0x6; masking leaves 0x4, which equals the modifiers
        // recorded for Control alone.
        const quint16 modifiers = key->state & kComboModifiers;
        for (auto it = grabs.cbegin(); it != grabs.cend(); ++it) {
            if (it->keyCode != key->detail || it->modifiers != modifiers)
                continue;
            // Only the press is reported, but returning true keeps the release from Qt as well.
            // The iterator is not used after the callback, so the handler may change the grabs.
            if (type == XCB_KEY_PRESS && onPressed)
                onPressed(it.key());
            return true;
        }
        return false;
    }

    std::function<void(quint32)> onPressed;
    QHash<quint32, Grab> grabs;
};

// Created on first use, also by grab and ungrab, so combinations can be recorded before a handler
// is installed.
PressFilter* filter()
{
    // Lives for the process; the application removes it from its list when
    // it is destroyed.
    static auto* instance = new PressFilter;
    return instance;
}

// Keeps the filter from being installed twice; later calls of installHandler only replace the
// callback.
bool installed = false;

void releaseVariants(const Connection& c, const Grab& grab)
{
    for (const quint16 variant : grab.variants)
        xcb_ungrab_key(c.xcb, grab.keyCode, c.root, variant);
    // Ungrab requests have no reply to wait for, so without a flush they could sit in the output
    // buffer and the keys would stay grabbed.
    xcb_flush(c.xcb);
}

} // namespace

// Key code 0 is the letter a, so an unknown code is an empty optional and not a zero.
std::optional<quint32> keySymFor(quint32 keyCode)
{
    for (const KeyEntry& entry : kKeyTable) {
        if (entry.keyCode == keyCode)
            return entry.keySym;
    }
    return std::nullopt;
}

std::optional<quint32> keyCodeFor(quint32 keySym)
{
    for (const KeyEntry& entry : kKeyTable) {
        if (entry.keySym == keySym)
            return entry.keyCode;
    }
    return std::nullopt;
}

// Command with shift, 0x300, becomes Mod4Mask | ShiftMask, which is 0x41.
quint16 xModifiersFor(quint32 modifierMask)
{
    quint16 mask = 0;
    if (modifierMask & kCommand)
        mask |= Mod4Mask;
    if (modifierMask & kShift)
        mask |= ShiftMask;
    if (modifierMask & kOption)
        mask |= Mod1Mask;
    if (modifierMask & kControl)
        mask |= ControlMask;
    return mask;
}

bool available()
{
    return connection().has_value();
}

bool installHandler(std::function<void(quint32 number)> onPressed)
{
    if (!available())
        return false;
    filter()->onPressed = std::move(onPressed);
    if (!installed) {
        QCoreApplication::instance()->installNativeEventFilter(filter());
        installed = true;
    }
    return true;
}

bool grab(quint32 number, quint32 keyCode, quint32 modifierMask)
{
    const std::optional<Connection> c = connection();
    if (!c)
        return false;
    const std::optional<quint32> keySym = keySymFor(keyCode);
    if (!keySym) {
        qCWarning(lcHotKeys) << "no X key symbol for key code" << keyCode;
        return false;
    }
    const KeyCode xKey = XKeysymToKeycode(c->display, *keySym);
    if (xKey == 0) {
        qCWarning(lcHotKeys) << "no key on this keyboard for key code" << keyCode;
        return false;
    }
    // Must come before the new grabs: releasing afterwards could undo a variant just made, and
    // replacing the record alone would leave the old grabs on the server. The returns above keep
    // the number's earlier grab; a refusal below comes after it is gone.
    ungrab(number);

    Grab grab;
    grab.keyCode = xKey;
    grab.modifiers = xModifiersFor(modifierMask);
    const quint16 numLock = numLockMask(c->display);
    QList<quint16> locks {0, LockMask};
    // The server matches modifiers exactly, so each lock state needs its own grab. For Control
    // with Num Lock on Mod2 the variants are 0x4, 0x6, 0x14 and 0x16. If the combination already
    // contains the Num Lock bit, adding it would only repeat the first two.
    if (numLock != 0 && !(grab.modifiers & numLock))
        locks += {numLock, static_cast<quint16>(LockMask | numLock)};

    // Each grab is checked on its own: a combination that another client holds
    // comes back as an access error, and then nothing of it stays grabbed.
    for (const quint16 lock : locks) {
        const quint16 variant = grab.modifiers | lock;
        const xcb_void_cookie_t cookie
            = xcb_grab_key_checked(c->xcb, 1, c->root, variant, xKey, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(c->xcb, cookie)) {
            qCWarning(lcHotKeys) << "the X server refused the key grab for key code" << keyCode << "with modifiers"
                                 << Qt::hex << modifierMask << "(error" << Qt::dec << error->error_code << ")";
            std::free(error);
            // The record holds just the variants granted so far: if the third is refused, the
            // first two are released.
            releaseVariants(*c, grab);
            return false;
        }
        grab.variants += variant;
    }
    // Recorded only once every variant is granted, so the filter does not match a combination that
    // was partly refused.
    filter()->grabs.insert(number, grab);
    return true;
}

void ungrab(quint32 number)
{
    const auto it = filter()->grabs.constFind(number);
    if (it == filter()->grabs.cend())
        return;
    // Without a connection there is nothing to release on the server, but the record is still
    // dropped.
    if (const std::optional<Connection> c = connection())
        releaseVariants(*c, *it);
    filter()->grabs.erase(it);
}

} // namespace pomarel::X11KeyGrabs
