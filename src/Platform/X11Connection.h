#pragma once

#include <xcb/xcb.h>

namespace pomarel::X11Connection {

// The application's own X11 connection; null without X11 (Wayland, the
// offscreen platform, no GUI application). Main thread only.
xcb_connection_t* get();
// The root window of the connection's first screen; 0 when there is none.
xcb_window_t root(xcb_connection_t* xcb);
// The atom named `name`, or XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* xcb, const char* name);

} // namespace pomarel::X11Connection
