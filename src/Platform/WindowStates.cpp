/*
 * Talks to the X server about matters the toolkit leaves out: whether a compositor runs, keeping a
 * window above on all desktops, and limiting where it takes the pointer. Each public function
 * first gets the toolkit's own Display from x11Display(), and without one the two window functions
 * return with nothing done. Those two end with a flush, because Xlib holds requests in a buffer
 * and they would otherwise wait there.
 */
#include "Platform/WindowStates.h"

#include "Platform/SharedLibrary.h"

#include <QGuiApplication>
#include <QRect>
#include <cmath>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

// Xlib after Qt: its macros clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace pomarel::WindowStates {

namespace {

// X11's shape extension, loaded when a window first narrows where it takes
// the pointer.
struct Shape {
    // Must stay the first member: combineRectangles is initialised from it.
    SharedLibrary library {"libXext.so.6"};
    decltype(XShapeCombineRectangles)* combineRectangles
        = library.function<decltype(XShapeCombineRectangles)>("XShapeCombineRectangles");
};

Display* x11Display()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// Adds both states with one message. It is sent to the root window, where the window manager
// listens, and `window` inside it names the target.
void sendState(Display* display, Window window, Atom first, Atom second)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1; // _NET_WM_STATE_ADD
    event.xclient.data.l[1] = long(first);
    event.xclient.data.l[2] = long(second);
    event.xclient.data.l[3] = 1; // from a normal application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}
} // namespace

bool isComposited()
{
    Display* display = x11Display();
    // Off the xcb platform the answer is true without asking; on xcb without a display it is
    // false.
    if (!display)
        return QGuiApplication::platformName() != QLatin1String("xcb");
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.constData(), False);
    return XGetSelectionOwner(display, selection) != None;
}

void keepAboveOnAllDesktops(QWindow* window)
{
    Display* display = x11Display();
    if (!display || !window)
        return;
    const Window id = Window(window->winId());
    const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    const Atom sticky = XInternAtom(display, "_NET_WM_STATE_STICKY", False);
    // A window manager takes the request of a mapped window; a window not yet
    // mapped carries the states in its property, which the manager reads when
    // it maps it (the toolkit keeps states it does not manage).
    sendState(display, id, above, sticky);
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool hasSticky = false;
    // Reads at most 64 atoms. Xlib hands back 32-bit items as longs, which is why the data can be
    // read as Atom.
    if (XGetWindowProperty(display, id, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) == Success
        && data) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i)
            hasSticky = hasSticky || atoms[i] == sticky;
        XFree(data);
    }
    // Appending without this check would list the state once more on each call.
    if (!hasSticky)
        XChangeProperty(
            display, id, state, XA_ATOM, 32, PropModeAppend, reinterpret_cast<const unsigned char*>(&sticky), 1);
    // Every desktop: both as a request to the window manager and on the window.
    const unsigned long all = 0xFFFFFFFFul;
    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    // Xlib takes format 32 data as longs, so `all` is an unsigned long although the property holds
    // 32 bits.
    XChangeProperty(
        display, id, desktop, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&all), 1);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = desktop;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(all);
    event.xclient.data.l[1] = 1;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

void takePointerOnlyIn(QWindow* window, const QRect& area)
{
    Display* display = x11Display();
    // handle() is asked before winId() is used, because winId() would create the native window.
    if (!display || !window || !window->handle())
        return;
    // Loaded by the first call that gets this far and then kept; a failed load is not tried again.
    static const Shape shape;
    if (!shape.library.available())
        return;
    // Qt's coordinates are scaled to the server's pixels: at ratio 1.5, an x of 10 becomes 15 and
    // a width of 101 gives 151.5, rounded to 152.
    const qreal ratio = window->devicePixelRatio();
    XRectangle rectangle {short(std::lround(area.x() * ratio)), short(std::lround(area.y() * ratio)),
        static_cast<unsigned short>(std::lround(area.width() * ratio)),
        static_cast<unsigned short>(std::lround(area.height() * ratio))};
    // ShapeInput leaves what is drawn alone, and ShapeSet replaces the area of an earlier call
    // instead of adding to it.
    shape.combineRectangles(display, Window(window->winId()), ShapeInput, 0, 0, &rectangle, 1, ShapeSet, Unsorted);
    XFlush(display);
}

} // namespace pomarel::WindowStates
