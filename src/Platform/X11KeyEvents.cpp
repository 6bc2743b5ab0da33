/*
 * Finds a program's terminal window, brings it to the front and sends it synthesized keys through
 * XTest. Each public call that needs the server opens a private display connection and closes it
 * on return, so the calls share no connection; only the loaded XTest library is kept for the
 * process. The window is found by matching window owners against the program's chain of parent
 * processes. Raising is a request to the window manager followed by polling, and pressing checks
 * the state of the desktop again before each key.
 */
#include "Platform/X11KeyEvents.h"

#include "Platform/ProcFs.h"
#include "Platform/ScreenLock.h"
#include "Platform/SharedLibrary.h"

#include <QDeadlineTimer>
#include <QThread>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <memory>

namespace pomarel::X11KeyEvents {

namespace {

// X11's test extension, loaded when keys are first pressed or the permission
// is first asked about.
struct XTest {
    // Must stay the first member: members are initialized in declaration order, and the two
    // pointers below are looked up in this library.
    SharedLibrary library {"libXtst.so.6"};
    decltype(XTestQueryExtension)* queryExtension = library.function<decltype(XTestQueryExtension)>("XTestQueryExtension");
    decltype(XTestFakeKeyEvent)* fakeKeyEvent = library.function<decltype(XTestFakeKeyEvent)>("XTestFakeKeyEvent");
};

const XTest& xTest()
{
    // Loaded once, on the first call from whichever thread comes first; the language makes other
    // threads wait for that initialization.
    static const XTest loaded;
    return loaded;
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

bool onWayland()
{
    // The session type is tested first because a Wayland session often sets DISPLAY too, for
    // XWayland. WAYLAND_DISPLAY alone counts only when there is no DISPLAY.
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")
        || (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && !qEnvironmentVariableIsSet("DISPLAY"));
}

DisplayPtr open()
{
    if (onWayland())
        return nullptr;
    return DisplayPtr(XOpenDisplay(nullptr));
}

// The CARDINAL or WINDOW values of a property of `window`.
QList<unsigned long> longs(Display* display, Window window, const char* name, Atom type)
{
    QList<unsigned long> values;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, name, False);
    // At most 4096 values are read. Xlib delivers format 32 items as C longs, which take 8 bytes
    // on 64-bit Linux, so the data is read as unsigned long and not as a 32-bit type.
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &format, &count, &after,
            &data)
            == Success
        && data && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i)
            values.append(items[i]);
    }
    // Xlib allocates the buffer even when the type or format did not match, so it is freed outside
    // the check.
    if (data)
        XFree(data);
    return values;
}

std::optional<quint32> active(Display* display)
{
    const QList<unsigned long> values
        = longs(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // A window manager writes 0 when no window is active, which counts as no answer.
    if (values.isEmpty() || values.first() == 0)
        return std::nullopt;
    return quint32(values.first());
}

KeySym symbolOf(const QString& key)
{
    // Entries are compared with the whole string, so a lone escape does not match the start of an
    // arrow sequence.
    static const QList<std::pair<QString, KeySym>> table {
        {QStringLiteral("\x1b[A"), XK_Up},
        {QStringLiteral("\x1b[B"), XK_Down},
        {QStringLiteral("\x1b[C"), XK_Right},
        {QStringLiteral("\x1b[D"), XK_Left},
        {QStringLiteral("\x1b"), XK_Escape},
        {QStringLiteral("\r"), XK_Return},
        {QStringLiteral("\t"), XK_Tab},
    };
    for (const auto& [text, symbol] : table) {
        if (key == text)
            return symbol;
    }
    // Digit symbols are consecutive: '7' gives XK_0 + 7, which is XK_7.
    if (key.size() == 1 && key[0] >= QLatin1Char('0') && key[0] <= QLatin1Char('9'))
        return XK_0 + (key[0].unicode() - u'0');
    return NoSymbol;
}

} // namespace

Permission permission()
{
    const XTest& xtest = xTest();
    if (!xtest.library.available())
        return Permission::notAvailable;
    const DisplayPtr display = open();
    int event = 0, error = 0, major = 0, minor = 0;
    if (!display || !xtest.queryExtension(display.get(), &event, &error, &major, &minor))
        return Permission::notAvailable;
    return Permission::granted;
}

std::optional<QString> keyboardGroup()
{
    const DisplayPtr display = open();
    if (!display)
        return std::nullopt;
    XkbStateRec state {};
    if (XkbGetState(display.get(), XkbUseCoreKbd, &state) != Success)
        return std::nullopt;
    XkbDescPtr description = XkbAllocKeyboard();
    if (!description)
        return std::nullopt;
    std::optional<QString> name;
    // The state holds only the index of the current group; its name is an atom in the keyboard
    // description, and None marks a group without a name.
    if (XkbGetNames(display.get(), XkbGroupNamesMask, description) == Success && description->names
        && description->names->groups[state.group] != None) {
        if (char* text = XGetAtomName(display.get(), description->names->groups[state.group])) {
            name = QString::fromUtf8(text);
            XFree(text);
        }
    }
    // True frees the whole description, including the names fetched into it.
    XkbFreeKeyboard(description, 0, True);
    return name;
}

std::optional<quint32> terminalWindow(qint32 pid)
{
    const DisplayPtr display = open();
    if (!display)
        return std::nullopt;
    // Window owners are collected once, so the walk below reads only process data and needs no
    // more calls to the X server.
    QList<std::pair<quint32, qint32>> windows;
    for (const unsigned long window :
        longs(display.get(), DefaultRootWindow(display.get()), "_NET_CLIENT_LIST", XA_WINDOW)) {
        const QList<unsigned long> owner = longs(display.get(), Window(window), "_NET_WM_PID", XA_CARDINAL);
        if (!owner.isEmpty())
            windows.append({quint32(window), qint32(owner.first())});
    }
    // The program itself, then its ancestors, nearest first.
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        for (const auto& [window, owner] : windows) {
            if (owner == pid)
                return window;
        }
        const std::optional<ProcFs::Stat> stat = ProcFs::readStat(pid);
        if (!stat)
            break;
        pid = stat->ppid;
    }
    return std::nullopt;
}

std::optional<quint32> activeWindow()
{
    const DisplayPtr display = open();
    return display ? active(display.get()) : std::nullopt;
}

bool raise(quint32 window, std::chrono::milliseconds settle)
{
    const DisplayPtr display = open();
    if (!display)
        return false;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // from a pager: the request is the user's own
    event.xclient.data.l[1] = CurrentTime;
    // Window managers listen on the root window with these masks, so the request goes there and
    // not to the window itself.
    XSendEvent(display.get(), DefaultRootWindow(display.get()), False,
        SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display.get());
    const QDeadlineTimer deadline(settle);
    // The state is tested before the deadline, so even a settle time of zero gets one check.
    // Having no active window compares unequal to any id.
    while (true) {
        if (active(display.get()) == window)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
}

bool press(const QStringList& keys, quint32 window)
{
    const XTest& xtest = xTest();
    if (!xtest.library.available())
        return false;
    const DisplayPtr display = open();
    int event = 0, error = 0, major = 0, minor = 0;
    if (!display || !xtest.queryExtension(display.get(), &event, &error, &major, &minor))
        return false;
    for (const QString& key : keys) {
        const KeySym symbol = symbolOf(key);
        if (symbol == NoSymbol)
            return false;
        XkbStateRec state {};
        // Read anew for each key, since the user may switch the layout or hold a modifier between
        // two keys.
        if (XkbGetState(display.get(), XkbUseCoreKbd, &state) != Success)
            return false;
        // A held Shift, Control or Alt would turn the key into another one.
        if (state.mods & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask))
            return false;
        const KeyCode code = XKeysymToKeycode(display.get(), symbol);
        // The symbol must sit on the unshifted level of the current group. On a French layout the
        // digit 1 needs Shift: its key gives an ampersand without it, so the press is refused
        // instead of sending the wrong character.
        if (code == 0 || XkbKeycodeToKeysym(display.get(), code, state.group, 0) != symbol)
            return false;
        if (ScreenLock::isLocked() || active(display.get()) != window)
            return false;
        // The last argument is a delay in milliseconds, and CurrentTime is 0, so both events go
        // out at once. The release follows directly so that the key does not stay down.
        xtest.fakeKeyEvent(display.get(), code, True, CurrentTime);
        xtest.fakeKeyEvent(display.get(), code, False, CurrentTime);
        // Waits until the server has processed both events, so the next round reads a state that
        // includes them.
        XSync(display.get(), False);
    }
    return true;
}

bool press(const QStringList& keys, qint32 pid, std::chrono::milliseconds settle)
{
    const std::optional<quint32> window = terminalWindow(pid);
    // The order matters: keys are pressed only once the window has become active. The unsigned
    // window id selects the overload above, not this one.
    return window && raise(*window, settle) && press(keys, *window);
}

} // namespace pomarel::X11KeyEvents
