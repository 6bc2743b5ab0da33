#include "PomarelApp/MenuBarExtra.h"

#include "PomarelApp/PanelPresentation.h"
#include "Services/Monitor/PortMonitor.h"
#include "Support/PortsTabMonitor.h"
#include "Support/PrivateXServer.h"
#include "Support/TrayHost.h"
#include "Support/UiKitRender.h"

#include <QFileInfo>
#include <QAccessible>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// The tray icon as the screen shows it.
QImage iconOnScreen(const MenuBarExtra& extra)
{
    const QRect at = extra.iconGeometry();
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage();
}

// How many pixels of the icon are close to `color`.
int pixelsOf(const QImage& image, const QColor& color)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += near(image.pixelColor(x, y), color, 12);
    }
    return count;
}

AgentRow agent(AgentStatus status)
{
    AgentRow row;
    row.pid = 4242;
    row.startSec = 1700004242;
    row.kind = AgentKind::claude;
    row.status = status;
    return row;
}

} // namespace

// On a real X display with a tray host: the icon turns amber while an agent
// waits and back when it stops, orange while the dev servers are over the
// memory threshold; its tooltip carries the badge's text.
// Each tray size runs on a display of its own.
class MenuBarExtraTest : public ::testing::TestWithParam<int> { };

TEST_P(MenuBarExtraTest, TrayIconTurnsAmberWhileAnAgentWaitsAndOrangeOverTheThreshold)
{
    POMAREL_RUN_ON_PRIVATE_X_SERVER();
    if (!QFileInfo(QStringLiteral("/usr/bin/trayer")).isExecutable())
        GTEST_SKIP() << "trayer is not installed";
    {
        const int height = GetParam();
        TrayHost tray(height);
        ASSERT_TRUE(tray.isUp());
        PortsTabMonitor ports;
        MenuBarExtra extra([] { return new QWidget; });
        PanelPresentation::followBadge(extra, *ports.monitor, ports.settings, &extra);
        QSignalSpy shown(&extra, &MenuBarExtra::shown);
        extra.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 60000));
        ASSERT_TRUE(extra.hasTrayIcon());
        // The tray host places the icon in its own time.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !extra.iconGeometry().isEmpty(); }, 60000));

        const QColor amber = Palette::amber.resolve(std::nullopt);
        const QColor orange = Palette::orangeFill.resolve(std::nullopt);
        const QColor plain = extra.badge().markColor(std::nullopt);
        auto shows = [&](const QColor& color) {
            // A good part of the icon's place (a tray may give it less room
            // than its height) is in that colour.
            const QSize place = extra.iconGeometry().size();
            return QTest::qWaitFor(
                [&] { return pixelsOf(iconOnScreen(extra), color) > place.width() * place.height() / 8; }, 60000);
        };
        EXPECT_TRUE(shows(plain));
        EXPECT_EQ(extra.trayIcon()->toolTip(), QStringLiteral("Pomarel"));

        ports.monitor->setAgents({agent(AgentStatus::waiting)});
        EXPECT_TRUE(shows(amber));
        EXPECT_EQ(pixelsOf(iconOnScreen(extra), plain), 0);
        EXPECT_EQ(extra.trayIcon()->toolTip(), QStringLiteral("Pomarel · 1 waiting"));
        saveToGallery(iconOnScreen(extra).scaled(QSize(height, height) * 8, Qt::KeepAspectRatio),
            QStringLiteral("tray-icon-waiting-%1px").arg(height));

        ports.monitor->setAgents({agent(AgentStatus::working)});
        EXPECT_TRUE(shows(plain));
        EXPECT_EQ(pixelsOf(iconOnScreen(extra), amber), 0);

        // Two dev servers using 9 GiB against a threshold of 8.
        PortRow dev;
        dev.pid = 5001;
        dev.name = QStringLiteral("node");
        dev.ports = {3000};
        dev.group = ProcessGroup::dev;
        dev.memoryBytes = 9ULL << 30;
        PortRow other = dev;
        other.pid = 5002;
        other.memoryBytes = 0;
        ports.settings.setRamWarnGB(8);
        ports.settings.setBadgeMode(BadgeMode::both);
        ports.monitor->setRows({dev, other});
        EXPECT_TRUE(shows(orange));
        EXPECT_EQ(extra.trayIcon()->toolTip(), QStringLiteral("Pomarel · 2 dev servers · 9.0G RAM"));
        saveToGallery(iconOnScreen(extra).scaled(QSize(height, height) * 8, Qt::KeepAspectRatio),
            QStringLiteral("tray-icon-warning-%1px").arg(height));
        // A waiting agent wins over the threshold.
        ports.monitor->setAgents({agent(AgentStatus::waiting)});
        EXPECT_TRUE(shows(amber));
        EXPECT_EQ(extra.trayIcon()->toolTip(), QStringLiteral("Pomarel · 1 waiting · 2 dev servers · 9.0G RAM"));
    }
}

INSTANTIATE_TEST_SUITE_P(TraySizes, MenuBarExtraTest, ::testing::Values(22, 32));

// A tray host that starts after the program takes the icon, and one that
// quits gives the panel back to its floating window, as the desktop tells of
// them: no timer asks for the host in the meantime.
TEST(MenuBarExtraHostTest, ATrayHostComingAndGoingIsHeardWithoutATimer)
{
    POMAREL_RUN_ON_PRIVATE_X_SERVER();
    if (!QFileInfo(QStringLiteral("/usr/bin/trayer")).isExecutable())
        GTEST_SKIP() << "trayer is not installed";
    MenuBarExtra extra([] { return new QWidget; });
    int detached = 0;
    extra.showDetached = [&] { ++detached; };
    QSignalSpy shown(&extra, &MenuBarExtra::shown);
    QSignalSpy available(&extra, &MenuBarExtra::trayAvailabilityChanged);
    extra.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 60000));
    EXPECT_EQ(detached, 1);
    EXPECT_FALSE(extra.hasTrayIcon());
    EXPECT_TRUE(extra.watchesTrayHost());
    const auto timersRunning = [&] {
        const QList<QTimer*> timers = extra.findChildren<QTimer*>();
        return std::count_if(timers.cbegin(), timers.cend(), [](const QTimer* timer) { return timer->isActive(); });
    };
    EXPECT_EQ(timersRunning(), 0);

    {
        TrayHost tray(24);
        ASSERT_TRUE(tray.isUp());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !available.isEmpty(); }, 60000));
        EXPECT_EQ(available.takeFirst().at(0).toBool(), true);
        EXPECT_TRUE(extra.hasTrayIcon());
        EXPECT_EQ(timersRunning(), 0);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !available.isEmpty(); }, 60000));
    EXPECT_EQ(available.takeFirst().at(0).toBool(), false);
    EXPECT_FALSE(extra.hasTrayIcon());
    EXPECT_EQ(timersRunning(), 0);
}

namespace {

void xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/xdotool"), arguments);
    process.waitForFinished(30000);
}

} // namespace

// With the panel open under the icon, one right-click on the icon closes the
// panel and opens the icon's menu (the open panel takes that click first);
// while the panel is open a reader finds it among the application's windows,
// as it finds any window.
TEST(MenuBarExtraPanelTest, ARightClickOnTheIconWithThePanelOpenOpensTheMenu)
{
    POMAREL_RUN_ON_PRIVATE_X_SERVER();
    for (const char* tool : {"/usr/bin/trayer", "/usr/bin/xdotool"}) {
        if (!QFileInfo(QString::fromLatin1(tool)).isExecutable())
            GTEST_SKIP() << tool << " is not installed";
    }
    QAccessible::setActive(true);
    {
        TrayHost tray(24);
        ASSERT_TRUE(tray.isUp());
        MenuBarExtra extra([] {
            auto* panel = new QWidget;
            panel->setAccessibleName(QStringLiteral("Panel"));
            return panel;
        });
        QSignalSpy shown(&extra, &MenuBarExtra::shown);
        extra.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 60000));
        ASSERT_TRUE(extra.hasTrayIcon());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !extra.iconGeometry().isEmpty(); }, 60000));

        extra.togglePanel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return extra.attachedPanel() && extra.attachedPanel()->isVisible(); }, 60000));
        const auto listedByTheApplication = [&] {
            QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
            for (int i = 0; application && i < application->childCount(); ++i) {
                QAccessibleInterface* window = application->child(i);
                if (window && window->object() == extra.attachedPanel())
                    return application->indexOfChild(window) == i && window->parent() == application;
            }
            return false;
        };
        EXPECT_TRUE(listedByTheApplication());

        QMenu* menu = extra.trayIcon()->contextMenu();
        ASSERT_TRUE(menu);
        const QPoint icon = extra.iconGeometry().center();
        // The popup is on screen and has the pointer.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(extra.attachedPanel(), 30000));
        xdotool({QStringLiteral("mousemove"), QString::number(icon.x()), QString::number(icon.y()),
            QStringLiteral("click"), QStringLiteral("3")});
        EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 30000));
        EXPECT_FALSE(extra.attachedPanel()->isVisible());
        EXPECT_FALSE(listedByTheApplication());
        menu->hide();
    }
    QAccessible::setActive(false);
}

// The monitor refreshes at the panel's pace only while a window of the
// program is on screen: the icon's own window in the tray, its menu and a
// tooltip are not such a window; the panel under the icon and any other
// window are.
TEST(MenuBarExtraPanelTest, OnlyThePanelAndOtherWindowsCountAsOnScreen)
{
    POMAREL_RUN_ON_PRIVATE_X_SERVER();
    if (!QFileInfo(QStringLiteral("/usr/bin/trayer")).isExecutable())
        GTEST_SKIP() << "trayer is not installed";
    const std::function<bool()> onScreen = PortMonitor::Environment::live().panelWindowOnScreen;
    TrayHost tray(24);
    ASSERT_TRUE(tray.isUp());
    MenuBarExtra extra([] { return new QWidget; });
    QSignalSpy shown(&extra, &MenuBarExtra::shown);
    extra.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 60000));
    ASSERT_TRUE(extra.hasTrayIcon());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !extra.iconGeometry().isEmpty(); }, 60000));
    EXPECT_FALSE(onScreen());

    QMenu* menu = extra.trayIcon()->contextMenu();
    ASSERT_TRUE(menu);
    menu->popup(extra.iconGeometry().bottomLeft());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, 30000));
    EXPECT_FALSE(onScreen());
    menu->hide();

    QToolTip::showText(extra.iconGeometry().bottomLeft(), QStringLiteral("A tip"));
    ASSERT_TRUE(QTest::qWaitFor(QToolTip::isVisible, 30000));
    EXPECT_FALSE(onScreen());
    QToolTip::hideText();

    extra.togglePanel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return extra.attachedPanel() && extra.attachedPanel()->isVisible(); }, 60000));
    EXPECT_TRUE(onScreen());
    extra.togglePanel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !extra.attachedPanel()->isVisible(); }, 60000));
    EXPECT_FALSE(onScreen());

    QWidget other;
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, 30000));
    EXPECT_TRUE(onScreen());
    other.hide();
    EXPECT_FALSE(onScreen());
}
