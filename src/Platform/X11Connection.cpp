/*
 * Borrows the X11 connection that Qt already holds and answers basic questions about it. The
 * connection stays Qt's, so callers must not close it.
 */
#include "Platform/X11Connection.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>

namespace pomarel::X11Connection {

xcb_connection_t* get()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t root(xcb_connection_t* xcb)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data;
    return screen ? screen->root : 0;
}

xcb_atom_t atom(xcb_connection_t* xcb, const char* name)
{
    // The 0 lets the server create an unknown name, so XCB_ATOM_NONE means here that the request
    // failed. Each call waits for the server.
    xcb_intern_atom_reply_t* reply
        = xcb_intern_atom_reply(xcb, xcb_intern_atom(xcb, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t result = reply->atom;
    std::free(reply);
    return result;
}

} // namespace pomarel::X11Connection
