// The settings window on a real X server with a window manager (openbox): a
// second open brings the same window back to the front over another one.
#include "Platform/X11ActiveWindow.h"
#include "Support/PrivateXServer.h"
#include "Support/SpawnedGroup.h"
#include "Support/ViewTestEnvironment.h"
#include "Support/WindowManager.h"
#include "UI/settings/SettingsWindowController.h"

#include <QApplication>
#include <QScreen>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {

bool isActive(QWidget* window)
{
    QApplication::processEvents();
    return X11ActiveWindow::active() == quint32(window->winId());
}

TEST(SettingsWindowOnX11, ASecondOpenRaisesTheSameWindow)
{
    POMAREL_RUN_ON_PRIVATE_X_SERVER();
    test::fixViewEnvironment(true);
    test::WindowManager windowManager;
    ASSERT_TRUE(windowManager.isReady()) << windowManager.problem().toStdString();

    SettingsWindowController controller(nullptr, nullptr);
    controller.show();
    QWidget* first = controller.window();
    ASSERT_TRUE(first);
    EXPECT_TRUE(test::eventually([&] { return isActive(first); }, 10000));

    QWidget other;
    other.setWindowTitle(QStringLiteral("another window"));
    other.resize(400, 300);
    other.show();
    ASSERT_TRUE(test::eventually([&] {
        X11ActiveWindow::activate(quint32(other.winId()));
        return isActive(&other);
    }, 10000));

    controller.show();
    EXPECT_EQ(controller.window(), first);
    EXPECT_TRUE(test::eventually([&] { return isActive(first); }, 10000));
    int settingsWindows = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        settingsWindows += qobject_cast<SettingsWindow*>(w) && w->isVisible() ? 1 : 0;
    EXPECT_EQ(settingsWindows, 1);
}

// The window, 660 px tall, opens wholly on an 800-px screen, centred, with
// its title bar.
TEST(SettingsWindowOnX11, OpensWhollyOnTheScreen)
{
    POMAREL_RUN_ON_PRIVATE_X_SERVER();
    test::fixViewEnvironment(true);
    test::WindowManager windowManager;
    ASSERT_TRUE(windowManager.isReady()) << windowManager.problem().toStdString();
    ASSERT_TRUE(windowManager.framesNewWindows());
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect area = screen->availableGeometry();

    // Another window of the program takes the middle of the screen (the
    // history window, as it opens).
    QWidget history;
    history.setWindowTitle(QStringLiteral("Usage History"));
    history.resize(760, 620);
    history.move(area.center() - history.rect().center());
    history.show();
    ASSERT_TRUE(test::eventually([&] {
        QApplication::processEvents();
        return history.frameGeometry().height() > history.height();
    }, 10000));

    SettingsWindowController controller(nullptr, nullptr);
    controller.show(screen);
    QWidget* window = controller.window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(test::eventually([&] {
        QApplication::processEvents();
        return window->frameGeometry().height() > window->height() && area.contains(window->frameGeometry())
            && std::abs(window->frameGeometry().center().x() - area.center().x()) <= 2;
    }, 10000)) << window->frameGeometry().x() << "," << window->frameGeometry().y();
}

} // namespace
