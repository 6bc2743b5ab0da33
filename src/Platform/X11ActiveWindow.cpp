#include "Platform/X11ActiveWindow.h"

#include "Platform/X11Connection.h"

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace pomarel::X11ActiveWindow {

std::optional<quint32> active()
{
    xcb_connection_t* xcb = X11Connection::get();
    if (!xcb)
        return std::nullopt;
    const xcb_atom_t property = X11Connection::atom(xcb, "_NET_ACTIVE_WINDOW");
    if (property == XCB_ATOM_NONE)
        return std::nullopt;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        xcb, xcb_get_property(xcb, 0, X11Connection::root(xcb), property, XCB_ATOM_WINDOW, 0, 1), nullptr);
    if (!reply)
        return std::nullopt;
    std::optional<quint32> result;
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        const quint32 window = *static_cast<const quint32*>(xcb_get_property_value(reply));
        if (window != XCB_WINDOW_NONE)
            result = window;
    }
    std::free(reply);
    return result;
}

bool activate(quint32 window)
{
    xcb_connection_t* xcb = X11Connection::get();
    if (!xcb || window == XCB_WINDOW_NONE)
        return false;
    // A window that is gone (its program quit) is skipped.
    xcb_get_window_attributes_reply_t* attributes
        = xcb_get_window_attributes_reply(xcb, xcb_get_window_attributes(xcb, window), nullptr);
    if (!attributes)
        return false;
    std::free(attributes);
    const xcb_atom_t property = X11Connection::atom(xcb, "_NET_ACTIVE_WINDOW");
    if (property == XCB_ATOM_NONE)
        return false;

    // The EWMH request: source 2 says a pager-like tool asks on the user's
    // behalf (the user's own key press gave the focus away), which window
    // managers honour without their focus-stealing rules.
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = property;
    event.data.data32[0] = 2;
    event.data.data32[1] = XCB_CURRENT_TIME;
    const xcb_window_t root = X11Connection::root(xcb);
    xcb_send_event(xcb, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&event));
    xcb_flush(xcb);
    return true;
}

} // namespace pomarel::X11ActiveWindow
