/*
 * Exercises PanelToggler, which clicks a button to show or hide a panel and remembers the window
 * that had the focus, so that it can be given back when the panel closes. The tests on Toggling
 * replace the button and the focus environment with lambdas that read and write the fixture, so
 * its destructor has to take both out again. The last test uses the live environment on a private
 * X server, where WindowManager, on a connection of its own, publishes the active window and waits
 * for the activation request. The button and environment are set through static calls and outlast
 * a test unless it resets them.
 */
#include "PomarelApp/PanelToggler.h"

#include "Platform/X11ActiveWindow.h"
#include "Support/PrivateXServer.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

using namespace pomarel;

namespace {

// Of the three ids, the fake environment reports only this one as Pomarel's own window.
constexpr quint32 kOwn = 1;
constexpr quint32 kTerminal = 42;
constexpr quint32 kBrowser = 77;

// A panel that a click shows or hides, and a desktop focus held in a variable.
struct Toggling {
    QWidget panel;
    // Empty means that no window has the focus. Tests change it between steps to move the focus
    // without a window system.
    std::optional<quint32> front = kTerminal;
    // Each request is recorded before its result is decided, so refused ones are listed too.
    QList<quint32> activated;
    int clicks = 0;

    explicit Toggling(bool withButton = true)
    {
        panel.setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
        if (withButton) {
            PanelToggler::setButton(PanelToggler::Button {
                [this] {
                    ++clicks;
                    panel.setVisible(!panel.isVisible());
                },
                [this] { return &panel; },
            });
        }
        // The initialisers are positional: the window in front, the request to activate one, and
        // whether a window is Pomarel's own.
        PanelToggler::setEnvironment(PanelToggler::Environment {
            [this] { return front; },
            [this](quint32 window) {
                activated << window;
                return window != kBrowser; // the browser has quit meanwhile
            },
            [](quint32 window) { return window == kOwn; },
        });
    }
    ~Toggling()
    {
        // Hiding comes first, while the fake environment is still installed, so a focus return set
        // off by it ends in `activated` and not in the live system. The button goes before the
        // fixture does, as its lambdas hold `this`.
        panel.hide();
        PanelToggler::panelDidClose();
        PanelToggler::setButton(std::nullopt);
        PanelToggler::setEnvironment(PanelToggler::Environment::live());
    }
};

} // namespace

TEST(PanelToggler, WithoutAnIconNothingIsClicked)
{
    Toggling toggling(false);
    EXPECT_FALSE(PanelToggler::hasButton());
    EXPECT_FALSE(PanelToggler::toggle(true));
    EXPECT_EQ(PanelToggler::handBack(), std::nullopt);
}

TEST(PanelToggler, ShortcutGivesTheFocusBackWhenThePanelCloses)
{
    Toggling toggling;
    ASSERT_TRUE(PanelToggler::toggle(true));
    EXPECT_TRUE(toggling.panel.isVisible());
    EXPECT_EQ(PanelToggler::handBack(), kTerminal);

    // Closing by the shortcut again, with the focus still on the panel.
    toggling.front = std::nullopt;
    // An empty `front` means the user has not moved to another program, so this close does hand
    // the focus back.
    ASSERT_TRUE(PanelToggler::toggle(true));
    EXPECT_FALSE(toggling.panel.isVisible());
    // One entry, although the panel was toggled twice: opening only remembers the window, closing
    // asks for it. No event loop runs in between, so the request is made within the toggle call
    // itself.
    EXPECT_EQ(toggling.activated, QList<quint32> {kTerminal});
    EXPECT_EQ(PanelToggler::handBack(), std::nullopt);
    EXPECT_EQ(toggling.clicks, 2);
}

TEST(PanelToggler, RemembersNothingWhenItShouldNot)
{
    struct Case {
        const char* name;
        bool fromShortcut;
        std::optional<quint32> front;
        bool otherWindowShown;
    };
    // Each row differs in one value from the case that does remember (shortcut, terminal in front,
    // no other window), so a failure points at that one condition.
    const Case cases[] = {
        {"a mouse click", false, kTerminal, false},
        {"Pomarel already has the focus", true, kOwn, false},
        {"nobody has the focus", true, std::nullopt, false},
        {"another Pomarel window is on screen", true, kTerminal, true},
    };
    for (const Case& c : cases) {
        // A new fixture for each row, so nothing remembered or recorded in one row reaches the
        // next.
        Toggling toggling;
        toggling.front = c.front;
        QWidget settingsWindow;
        settingsWindow.setWindowTitle(QStringLiteral("Settings"));
        if (c.otherWindowShown)
            settingsWindow.show();
        ASSERT_TRUE(PanelToggler::toggle(c.fromShortcut)) << c.name;
        EXPECT_EQ(PanelToggler::handBack(), std::nullopt) << c.name;
        toggling.panel.hide();
        EXPECT_TRUE(toggling.activated.isEmpty()) << c.name;
    }
}

TEST(PanelToggler, KeepsTheFocusWhereTheUserMovedIt)
{
    Toggling toggling;
    ASSERT_TRUE(PanelToggler::toggle(true));
    // The user clicked into another program before the panel closed.
    toggling.front = kBrowser;
    // The panel is hidden directly, without toggle(), so the closing has to be noticed from the
    // panel and not from a click.
    toggling.panel.hide();
    EXPECT_TRUE(toggling.activated.isEmpty());
    EXPECT_EQ(PanelToggler::handBack(), std::nullopt);

    // A remembered window that has gone is skipped without harm.
    toggling.front = kBrowser;
    ASSERT_TRUE(PanelToggler::toggle(true));
    toggling.front = std::nullopt;
    toggling.panel.hide();
    // The browser was asked for once and refused. The list holds nothing from the first half,
    // where the focus stayed with the user's choice.
    EXPECT_EQ(toggling.activated, QList<quint32> {kBrowser});
}

namespace {

// The test's own X connection playing the window manager: it publishes the
// active window on the root window and takes the activation requests sent
// there.
struct WindowManager {
    xcb_connection_t* xcb = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t activeAtom = 0;

    WindowManager()
    {
        // DISPLAY is read at this moment, so the private server must be up and named there before
        // a WindowManager is built.
        xcb = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
        root = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data->root;
        const char* name = "_NET_ACTIVE_WINDOW";
        // The 0 passed as only_if_exists creates the atom if the new server does not know it yet.
        // The reply belongs to the caller and is freed below.
        xcb_intern_atom_reply_t* reply
            = xcb_intern_atom_reply(xcb, xcb_intern_atom(xcb, 0, uint16_t(std::strlen(name)), name), nullptr);
        activeAtom = reply->atom;
        std::free(reply);
        // X sends a client message addressed to the root window to the clients that selected a
        // matching event mask there; this mask is the one a window manager holds, and one client
        // at a time may have it.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        xcb_change_window_attributes(xcb, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(xcb);
    }
    ~WindowManager() { xcb_disconnect(xcb); }

    // The window is never mapped: the tests need only a valid id that can be published as active
    // and destroyed later.
    xcb_window_t makeWindow()
    {
        const xcb_window_t window = xcb_generate_id(xcb);
        xcb_create_window(xcb, XCB_COPY_FROM_PARENT, window, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(xcb);
        return window;
    }
    void setActive(xcb_window_t window)
    {
        xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, root, activeAtom, XCB_ATOM_WINDOW, 32, 1, &window);
        // The test reads the property over another connection, so the change must have reached the
        // server before this returns; a flush alone would not ensure that.
        xcb_aux_sync();
    }
    // A round trip: the server answers requests of one connection in order, so once this reply is
    // here everything sent earlier has been handled. The reply itself is of no interest.
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr)); }

    // The window of the next activation request, or nothing within 5 s.
    std::optional<xcb_window_t> nextActivation()
    {
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(xcb)) {
                std::optional<xcb_window_t> window;
                // The top bit of response_type is set on events another client sent, as activation
                // requests are, so it is masked off before comparing.
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                    // The first data word of a _NET_ACTIVE_WINDOW request is its source
                    // indication; requests with a value other than 2 are passed over.
                    if (message->type == activeAtom && message->data.data32[0] == 2)
                        window = message->window;
                }
                // The event is freed on every path; the window id was copied out of it before.
                std::free(event);
                if (window)
                    return window;
            }
            // Waiting this way keeps Qt's event loop turning, so the program's side can still act
            // in this same process.
            QTest::qWait(10);
        }
        return std::nullopt;
    }
};

} // namespace

// On a real X server with the X11 focus layer: the window that had the focus
// before the shortcut is asked back when the panel closes.
TEST(PanelToggler, HandsTheFocusBackOnX11)
{
    POMAREL_RUN_ON_PRIVATE_X_SERVER();
    WindowManager manager;
    const xcb_window_t terminal = manager.makeWindow();
    manager.setActive(terminal);
    EXPECT_EQ(X11ActiveWindow::active(), terminal);

    QWidget panel;
    panel.setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    PanelToggler::setEnvironment(PanelToggler::Environment::live());
    PanelToggler::setButton(PanelToggler::Button {
        [&panel] { panel.setVisible(!panel.isVisible()); },
        [&panel] { return &panel; },
    });
    ASSERT_TRUE(PanelToggler::toggle(true));
    EXPECT_EQ(PanelToggler::handBack(), terminal);
    panel.hide();
    EXPECT_EQ(manager.nextActivation(), terminal);
    // The button's lambdas refer to the local panel, so it is removed before the test ends.
    PanelToggler::setButton(std::nullopt);

    // A window that has gone is not asked for.
    xcb_destroy_window(manager.xcb, terminal);
    // Without the round trip, activate() on its own connection could still find the window alive.
    manager.xcb_aux_sync();
    EXPECT_FALSE(X11ActiveWindow::activate(terminal));
}
