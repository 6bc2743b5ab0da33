#include "Services/Settings/HotKey.h"

#include "Services/Settings/AppSettings.h"
#include "Support/PrivateXServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <gtest/gtest.h>

// Xlib last: its macros (None, Bool, Status) clash with names in the headers above.
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

using namespace pomarel;

namespace {

const HotKeyCombo kPanel = AppSettings::defaultHotKey(); // option + command + P
const HotKeyCombo kControlOptionJ {38, HotKeyCombo::control | HotKeyCombo::option, QStringLiteral("J")};
const HotKeyCombo kControlOptionK {40, HotKeyCombo::control | HotKeyCombo::option, QStringLiteral("K")};

// A second X client that types through XTest, as a person at the keyboard would.
class Keyboard {
public:
    Keyboard()
        : m_display(XOpenDisplay(qgetenv("DISPLAY").constData()))
    { }
    ~Keyboard()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Display* display() const { return m_display; }

    // Holds the modifiers down, taps the key, releases the modifiers.
    void press(const QList<KeySym>& modifiers, KeySym key)
    {
        for (const KeySym modifier : modifiers)
            send(modifier, true);
        send(key, true);
        send(key, false);
        for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
            send(*it, false);
        XSync(m_display, False);
    }
    void tap(KeySym key) { press({}, key); }

private:
    void send(KeySym sym, bool down)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, sym), down ? True : False, CurrentTime);
    }
    Display* m_display;
};

// Runs the event loop until `done` holds or ten seconds pass.
template <typename Predicate> bool waitFor(Predicate done)
{
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

} // namespace

TEST(HotKeyTest, RefusesCombinationsWithoutCommandOptionOrControl)
{
    for (const quint32 modifiers : {0x0U, 0x200U}) {
        bool ran = false;
        EXPECT_EQ(HotKey::create(HotKeyCombo {35, modifiers, QStringLiteral("P")}, [&] { ran = true; }), nullptr)
            << "modifiers " << modifiers;
        EXPECT_FALSE(ran);
    }
}

TEST(HotKeyTest, WithoutAnXDisplayRegistrationFailsQuietly)
{
    // This program runs without an X11 connection (no GUI application).
    EXPECT_EQ(HotKey::create(kPanel, [] {}), nullptr);
}

TEST(HotKeyTest, PressOfTheRegisteredCombinationRunsItsAction)
{
    POMAREL_RUN_ON_PRIVATE_X_SERVER();
    Keyboard keyboard;
    ASSERT_NE(keyboard.display(), nullptr);

    int panel = 0;
    int jump = 0;
    auto panelKey = HotKey::create(kPanel, [&] { ++panel; });
    auto jumpKey = HotKey::create(kControlOptionJ, [&] { ++jump; });
    ASSERT_NE(panelKey, nullptr);
    ASSERT_NE(jumpKey, nullptr);
    EXPECT_EQ(panelKey->id(), 1U);
    EXPECT_EQ(jumpKey->id(), 2U);

    keyboard.press({XK_Super_L, XK_Alt_L}, XK_p);
    ASSERT_TRUE(waitFor([&] { return panel == 1; }));
    keyboard.press({XK_Control_L, XK_Alt_L}, XK_j);
    ASSERT_TRUE(waitFor([&] { return jump == 1; }));
    EXPECT_EQ(panel, 1);

    // With Caps Lock on the combination still works (a grab per lock state).
    keyboard.tap(XK_Caps_Lock);
    keyboard.press({XK_Super_L, XK_Alt_L}, XK_p);
    ASSERT_TRUE(waitFor([&] { return panel == 2; }));
    keyboard.tap(XK_Caps_Lock);

    // Extra modifiers make another combination.
    keyboard.press({XK_Super_L, XK_Alt_L, XK_Shift_L}, XK_p);
    // After unregistering, a press does nothing; the next id is fresh.
    panelKey->unregister();
    EXPECT_FALSE(panelKey->isRegistered());
    keyboard.press({XK_Super_L, XK_Alt_L}, XK_p);
    // Events arrive in order: once the jump key's press is seen, the presses
    // before it have been handled.
    keyboard.press({XK_Control_L, XK_Alt_L}, XK_j);
    ASSERT_TRUE(waitFor([&] { return jump == 2; }));
    EXPECT_EQ(panel, 2);

    auto again = HotKey::create(kPanel, [&] { ++panel; });
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->id(), 3U);
    keyboard.press({XK_Super_L, XK_Alt_L}, XK_p);
    ASSERT_TRUE(waitFor([&] { return panel == 3; }));
    again->unregister();
    jumpKey->unregister();
}

TEST(HotKeyTest, CombinationHeldByAnotherClientIsAFailedRegistration)
{
    POMAREL_RUN_ON_PRIVATE_X_SERVER();
    Keyboard other;
    ASSERT_NE(other.display(), nullptr);
    Display* d = other.display();
    XGrabKey(
        d, XKeysymToKeycode(d, XK_k), ControlMask | Mod1Mask, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
    XSync(d, False);

    EXPECT_EQ(HotKey::create(kControlOptionK, [] {}), nullptr);
    // The failed attempt consumed an id and left nothing grabbed: a free
    // combination still registers, and the next id follows.
    auto free = HotKey::create(kControlOptionJ, [] {});
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(free->id(), 2U);
    free->unregister();
}
