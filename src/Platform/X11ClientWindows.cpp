/*
 * Builds a snapshot of the desktop's client windows by asking the X server over the application's
 * own connection. The window ids come from the window manager's list on the root window or, if
 * that yields nothing, from the root's viewable children. Each id is then queried for its process
 * id and class strings. The calls are synchronous round trips, and a window may vanish between two
 * of them, so a missing reply only leaves fields empty or drops a fallback candidate.
 */
#include "Platform/X11ClientWindows.h"

#include "Platform/X11Connection.h"

#include <cstdlib>
#include <memory>

namespace pomarel::X11ClientWindows {

namespace {

// xcb hands replies over as malloc'ed blocks that the caller owns, so they must go back through
// free, not delete.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

// The length is counted in 32-bit units, so 4096 asks for at most 16384 bytes. The result is null
// when the request fails; a property that does not exist still gives a reply, with format 0.
ReplyPtr<xcb_get_property_reply_t> property(
    xcb_connection_t* xcb, xcb_window_t window, xcb_atom_t name, xcb_atom_t type, uint32_t longs)
{
    return ReplyPtr<xcb_get_property_reply_t>(
        xcb_get_property_reply(xcb, xcb_get_property(xcb, 0, window, name, type, 0, longs), nullptr));
}

QList<xcb_window_t> managedWindows(xcb_connection_t* xcb, xcb_window_t root)
{
    QList<xcb_window_t> windows;
    const xcb_atom_t clientList = X11Connection::atom(xcb, "_NET_CLIENT_LIST");
    if (clientList == XCB_ATOM_NONE)
        return windows;
    const auto reply = property(xcb, root, clientList, XCB_ATOM_WINDOW, 4096);
    if (!reply || reply->format != 32)
        return windows;
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    // The value length is in bytes and each id takes four: 12 bytes are 3 windows.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i)
        windows.append(ids[i]);
    return windows;
}

QList<xcb_window_t> mappedRootChildren(xcb_connection_t* xcb, xcb_window_t root)
{
    QList<xcb_window_t> windows;
    const ReplyPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(xcb, xcb_query_tree(xcb, root), nullptr));
    if (!tree)
        return windows;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count; ++i) {
        const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(xcb, xcb_get_window_attributes(xcb, children[i]), nullptr));
        // The attributes are null when the window was destroyed after the tree was read.
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            windows.append(children[i]);
    }
    return windows;
}

} // namespace

QList<Window> list()
{
    QList<Window> result;
    xcb_connection_t* xcb = X11Connection::get();
    if (!xcb)
        return result;
    const xcb_window_t root = X11Connection::root(xcb);
    if (root == 0)
        return result;
    QList<xcb_window_t> ids = managedWindows(xcb, root);
    if (ids.isEmpty())
        ids = mappedRootChildren(xcb, root);

    const xcb_atom_t pidAtom = X11Connection::atom(xcb, "_NET_WM_PID");
    for (const xcb_window_t id : std::as_const(ids)) {
        Window window;
        window.id = id;
        if (pidAtom != XCB_ATOM_NONE) {
            const auto pid = property(xcb, id, pidAtom, XCB_ATOM_CARDINAL, 1);
            // A property of another type comes back with its own format but no bytes, so the
            // length is checked before the value is read.
            if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4) {
                const quint32 value = *static_cast<const quint32*>(xcb_get_property_value(pid.get()));
                // Values that do not fit a positive qint32 leave the pid unset; 4294967295 would
                // otherwise turn into -1.
                if (value > 0 && value <= quint32(INT32_MAX))
                    window.pid = qint32(value);
            }
        }
        // WM_CLASS: two NUL-terminated strings, instance then class.
        const auto wmClass = property(xcb, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256);
        if (wmClass && wmClass->format == 8) {
            const QByteArray text(static_cast<const char*>(xcb_get_property_value(wmClass.get())),
                xcb_get_property_value_length(wmClass.get()));
            // "kitty\0kitty\0" splits into "kitty", "kitty" and an empty tail. value() gives an
            // empty name where a part is missing.
            const QList<QByteArray> names = text.split('\0');
            window.instanceName = QString::fromLocal8Bit(names.value(0));
            window.className = QString::fromLocal8Bit(names.value(1));
        }
        result.append(window);
    }
    return result;
}

} // namespace pomarel::X11ClientWindows
