// The settings window on a real X server with a window manager (openbox): a
// second open brings the same window back to the front over another one.
#include "Platform/X11ActiveWindow.h"
#include "Support/PrivateXServer.h"
#include "Support/SpawnedGroup.h"
#include "Support/ViewTestEnvironment.h"
#include "Support/WindowManager.h"
#include "UI/settings/SettingsWindowController.h"

#include <QApplication>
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

} // namespace
