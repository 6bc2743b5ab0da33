// Windows open wholly on the screen they are meant for, title bar included,
// on a real X server (1280 × 800) with a window manager (openbox).
#include "UI/kit/WindowPlacement.h"

#include "Support/PrivateXServer.h"
#include "Support/SpawnedGroup.h"
#include "Support/ViewTestEnvironment.h"
#include "Support/WindowManager.h"

#include <QApplication>
#include <QScreen>
#include <optional>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {

TEST(WindowPlacement, AWindowOpensWhollyInsideTheScreensFreeArea)
{
    POMAREL_RUN_ON_PRIVATE_X_SERVER();
    test::fixViewEnvironment(true);
    test::WindowManager windowManager;
    ASSERT_TRUE(windowManager.isReady()) << windowManager.problem().toStdString();
    ASSERT_TRUE(windowManager.framesNewWindows());
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect area = screen->availableGeometry();

    struct Case {
        const char* name;
        QSize size;
        bool fixed;
        std::optional<QPoint> remembered; // a place kept from an earlier run
        bool centred;
    } cases[] = {
        {"a remembered place reaching past the bottom", {760, 620}, false, QPoint(300, area.bottom() - 100), false},
        {"a fixed window nearly as tall as the screen", {673, area.height() - 140}, true, std::nullopt, true},
        {"a remembered place off every screen", {760, 620}, false, QPoint(-2000, 3000), true},
        {"a remembered size larger than the screen", {area.width() + 200, area.height() + 200}, false,
            QPoint(10, 10), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.setWindowTitle(QString::fromLatin1(c.name));
        window.setMinimumSize(300, 200);
        if (c.fixed)
            window.setFixedSize(c.size);
        else
            window.resize(c.size);
        if (c.remembered)
            window.move(*c.remembered);
        WindowPlacement::openOn(&window, screen, c.remembered.has_value());
        window.show();

        // The window manager frames the window after it maps: the whole
        // frame, title bar included, ends up on the screen.
        EXPECT_TRUE(test::eventually([&] {
            QApplication::processEvents();
            return window.frameGeometry().height() > window.height() && area.contains(window.frameGeometry());
        }, 10000)) << "frame " << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
                   << window.frameGeometry().width() << "x" << window.frameGeometry().height();
        if (c.centred) {
            EXPECT_LE(std::abs(window.frameGeometry().center().x() - area.center().x()), 2);
        }
    }
}

} // namespace
