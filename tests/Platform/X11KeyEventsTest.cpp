#include "Platform/X11KeyEvents.h"

#include "Support/PrivateXServer.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"
#include "Support/WindowManager.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(X11KeyEventsTest, KeysReachTheTerminalOnlyWhileItHasTheFocus)
{
    for (const char* program : {"/usr/bin/openbox", "/usr/bin/xterm"}) {
        if (!QFileInfo(QString::fromLatin1(program)).isExecutable())
            GTEST_SKIP() << program << " is not installed";
    }
    test::PrivateXServer server;
    if (!server.isRunning())
        GTEST_SKIP() << server.error().toStdString();
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", server.display().toUtf8());
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("XDG_SESSION_TYPE", "x11");
    const auto restore = qScopeGuard([&] {
        qputenv("DISPLAY", savedDisplay);
        qunsetenv("XDG_SESSION_TYPE");
    });
    test::TempHome home;
    const QHash<QString, QString> environment {{QStringLiteral("DISPLAY"), server.display()}};
    test::WindowManager windowManager;
    ASSERT_TRUE(windowManager.isReady()) << windowManager.problem().toStdString();
    const QString pidFile = home.file(QStringLiteral("target.pid"));
    const QString typed = home.file(QStringLiteral("typed"));
    // The target is the xterm's child: the program reading the terminal.
    test::SpawnedGroup terminal({QStringLiteral("/usr/bin/xterm"), QStringLiteral("-e"), QStringLiteral("/bin/sh"),
                                    QStringLiteral("-c"),
                                    QStringLiteral("echo $$ > '%1'; exec cat > '%2'").arg(pidFile, typed)},
        environment);
    test::SpawnedGroup other({QStringLiteral("/usr/bin/xterm"), QStringLiteral("-e"), QStringLiteral("/bin/sleep"),
                                 QStringLiteral("600")},
        environment);
    ASSERT_TRUE(terminal.started() && other.started());

    EXPECT_EQ(X11KeyEvents::permission(), X11KeyEvents::Permission::granted);
    qint32 target = 0;
    ASSERT_TRUE(test::eventually([&] {
        target = readFile(pidFile).trimmed().toInt();
        return target > 0 && QFileInfo::exists(typed);
    }, 15000));
    std::optional<quint32> window;
    std::optional<quint32> otherWindow;
    ASSERT_TRUE(test::eventually([&] {
        window = X11KeyEvents::terminalWindow(target);
        otherWindow = X11KeyEvents::terminalWindow(other.pid());
        return window && otherWindow;
    }, 15000));
    ASSERT_NE(*window, *otherWindow);

    // The window manager may be slow to move the focus on a busy machine.
    constexpr std::chrono::seconds settle(15);

    // Another window has the focus: nothing is pressed. The terminal is
    // raised first, so that its window, mapped last, can no longer take the
    // focus from the other one when the window manager gets to it.
    ASSERT_TRUE(X11KeyEvents::raise(*window, settle));
    ASSERT_TRUE(X11KeyEvents::raise(*otherWindow, settle));
    EXPECT_FALSE(X11KeyEvents::press({QStringLiteral("7")}, *window));

    // Raised, the terminal gets the keys.
    ASSERT_TRUE(X11KeyEvents::raise(*window, settle));
    EXPECT_EQ(X11KeyEvents::activeWindow(), window);
    EXPECT_TRUE(X11KeyEvents::press({QStringLiteral("4"), QStringLiteral("2"), QStringLiteral("\r")}, *window));
    EXPECT_TRUE(test::eventually([&] { return readFile(typed) == "42\n"; }, 20000)) << readFile(typed).toStdString();

    // By the target's process: the terminal is raised first.
    ASSERT_TRUE(X11KeyEvents::raise(*otherWindow, settle));
    EXPECT_TRUE(X11KeyEvents::press(QStringList {QStringLiteral("9"), QStringLiteral("\r")}, target, settle));
    EXPECT_TRUE(test::eventually([&] { return readFile(typed) == "42\n9\n"; }, 20000)) << readFile(typed).toStdString();
    // A key that is not in the table stops the presses.
    EXPECT_FALSE(X11KeyEvents::press({QStringLiteral("y")}, *window));
    EXPECT_TRUE(X11KeyEvents::keyboardGroup().has_value());
}

TEST(X11KeyEventsTest, NothingWithoutAnX11Desktop)
{
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    const auto restore = qScopeGuard([&] {
        qunsetenv("XDG_SESSION_TYPE");
        qunsetenv("WAYLAND_DISPLAY");
        qputenv("DISPLAY", savedDisplay);
    });
    EXPECT_EQ(X11KeyEvents::permission(), X11KeyEvents::Permission::notAvailable);
    EXPECT_FALSE(X11KeyEvents::press(QStringList {QStringLiteral("1")}, qint32(::getpid())));
    EXPECT_FALSE(X11KeyEvents::activeWindow());
    qunsetenv("XDG_SESSION_TYPE");
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("DISPLAY", ":999999");
    EXPECT_EQ(X11KeyEvents::permission(), X11KeyEvents::Permission::notAvailable);
}
