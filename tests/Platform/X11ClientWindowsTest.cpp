/*
 * Checks the window list against a private X server holding two clients: a Qt window of this
 * process and a bare xcb window posing as a terminal. The list is first read with no window
 * manager, then again after the second client publishes a managed-window list on the root window.
 * Outside the private server's child process, the list has to be empty.
 */
#include "Platform/X11ClientWindows.h"

#include "Platform/X11Connection.h"
#include "Support/PrivateXServer.h"
#include "Support/SpawnedGroup.h"

#include <QWindow>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace pomarel;

namespace {

// Another X client: a terminal's window as its program would publish it.
struct OtherClient {
    xcb_connection_t* xcb = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
    // Must stay declared after xcb: members are initialised in declaration order, and this reads
    // that connection's setup.
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data->root;

    ~OtherClient() { xcb_disconnect(xcb); }

    xcb_atom_t atom(const char* name) { return X11Connection::atom(xcb, name); }

    xcb_window_t mapWindow(quint32 pid, const QByteArray& wmClass)
    {
        const xcb_window_t window = xcb_generate_id(xcb);
        xcb_create_window(xcb, XCB_COPY_FROM_PARENT, window, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        // The length is passed in bytes, as the format is 8, because the value holds embedded
        // nulls: the instance name, a null, the class name, a null.
        xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
            uint32_t(wmClass.size()), wmClass.constData());
        xcb_map_window(xcb, window);
        sync();
        return window;
    }

    void publishClientList(const QList<xcb_window_t>& windows)
    {
        // Replace mode drops any earlier list, so each call publishes the complete set.
        xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32,
            uint32_t(windows.size()), windows.constData());
        sync();
    }

    // A round trip: the server handles one client's requests in order, so once this reply is back,
    // everything sent before it has taken effect. The reply is malloc'd, hence the free.
    void sync() { std::free(xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr)); }
};

// The result points into the list passed in and dies with it. A temporary list will do for a null
// check within one expression, but reading fields needs a list that is kept.
const X11ClientWindows::Window* find(const QList<X11ClientWindows::Window>& windows, quint32 id)
{
    for (const X11ClientWindows::Window& window : windows) {
        if (window.id == id)
            return &window;
    }
    return nullptr;
}

} // namespace

TEST(X11ClientWindowsTest, ListsWindowsWithTheirProcessAndClass)
{
    // Without X11 there is nothing to list.
    if (!test::PrivateXServer::isChild()) {
        EXPECT_TRUE(X11ClientWindows::list().isEmpty());
    }
    POMAREL_RUN_ON_PRIVATE_X_SERVER();

    QWindow own;
    own.resize(100, 80);
    own.show();
    OtherClient other;
    // The explicit 12 counts 5 + 1 + 5 + 1 bytes; without it the array would end at the first
    // null, after 5.
    const xcb_window_t terminal = other.mapWindow(4242, QByteArray("kitty\0kitty\0", 12));

    // No window manager: the mapped top-level windows.
    ASSERT_TRUE(test::eventually([&] { return find(X11ClientWindows::list(), quint32(own.winId())) != nullptr; }));
    const QList<X11ClientWindows::Window> windows = X11ClientWindows::list();
    EXPECT_EQ(find(windows, quint32(own.winId()))->pid, qint32(::getpid()));
    const X11ClientWindows::Window* kitty = find(windows, terminal);
    ASSERT_NE(kitty, nullptr);
    EXPECT_EQ(kitty->pid, 4242);
    EXPECT_EQ(kitty->instanceName, QStringLiteral("kitty"));
    EXPECT_EQ(kitty->className, QStringLiteral("kitty"));

    // A window manager's list of the windows it manages is what counts.
    other.publishClientList({terminal});
    const QList<X11ClientWindows::Window> managed = X11ClientWindows::list();
    // This process's window is still mapped but was not published, so a size of 1 shows that the
    // published list replaces the mapped windows rather than adding to them.
    ASSERT_EQ(managed.size(), 1);
    EXPECT_EQ(managed.first().id, terminal);
}
