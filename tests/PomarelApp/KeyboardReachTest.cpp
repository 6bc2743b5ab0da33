#include "PomarelApp/PanelPresentation.h"

#include "Model/AgentRow.h"
#include "PomarelApp/MenuBarExtra.h"
#include "Services/Monitor/PortMonitor.h"
#include "Support/PrivateBus.h"
#include "Support/PrivateXServer.h"
#include "Support/RecordedLaunch.h"
#include "Support/ScreenReader.h"
#include "Support/TrayHost.h"
#include "Support/ViewTestEnvironment.h"
#include "UI/agents/RosterBar.h"
#include "UI/history/HistoryView.h"
#include "UI/history/HistoryWindowController.h"
#include "UI/kit/AccessibleRole.h"
#include "UI/kit/OverlayCard.h"
#include "UI/kit/SectionLabel.h"
#include "UI/kit/SegmentButton.h"
#include "UI/kit/TooltipTheme.h"
#include "UI/panel/FloatingPanelController.h"
#include "UI/panel/HeaderView.h"
#include "UI/panel/PanelTabBar.h"
#include "UI/panel/PanelView.h"
#include "UI/settings/RailItem.h"
#include "UI/settings/SettingsRail.h"
#include "UI/settings/SettingsSegmented.h"
#include "UI/settings/SettingsStepper.h"
#include "UI/settings/SettingsWindow.h"
#include "UI/settings/SettingsWindowController.h"

#include <QAbstractButton>
#include <QPointer>
#include <QAccessible>
#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// Roles a reader names a control by; a plain widget's (a filler) is none.
const QList<QAccessible::Role> controlRoles {QAccessible::Button, QAccessible::CheckBox, QAccessible::RadioButton,
    QAccessible::PageTab, QAccessible::ComboBox, QAccessible::SpinBox, QAccessible::EditableText, QAccessible::Grouping,
    QAccessible::List, QAccessible::Table, QAccessible::Link, QAccessible::ButtonMenu, QAccessible::ButtonDropDown};

// What a reader is told of a control.
struct Heard {
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QString description;
};

Heard heard(QObject* object)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    if (!face)
        return {};
    return {face->role(), face->text(QAccessible::Name), face->text(QAccessible::Description)};
}

std::string describe(QWidget* w)
{
    const Heard h = heard(w);
    return QStringLiteral("%1 \"%2\" [%4] (role %3)")
        .arg(QString::fromLatin1(w->metaObject()->className()), h.name, w->accessibleName())
        .arg(int(h.role))
        .toStdString();
}

// Whether `button` is a part of a control that takes the keyboard as one
// (a picker's segments, a stepper's buttons, the settings rail, the roster
// bar's segments): Tab stops at the control, not at its parts.
bool isPartOfOneControl(QWidget* button)
{
    for (QWidget* w = button->parentWidget(); w; w = w->parentWidget()) {
        if (qobject_cast<SettingsSegmented*>(w) || qobject_cast<SettingsStepper*>(w) || qobject_cast<SettingsRail*>(w)
            || qobject_cast<RosterBar*>(w))
            return true;
    }
    return false;
}

// Every button the pointer can press in `window` just now.
QList<QAbstractButton*> pressable(QWidget* window)
{
    QList<QAbstractButton*> all;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        if (b->isVisible() && b->isEnabled() && !b->testAttribute(Qt::WA_TransparentForMouseEvents)
            && b->width() > 0 && !isPartOfOneControl(b))
            all.append(b);
    }
    return all;
}

// Presses Tab (sent where the keyboard is) until the focus comes round to a
// control it has reached already; what it reached, in order.
QList<QWidget*> tabRound(QWidget* window)
{
    QList<QWidget*> reached;
    for (int i = 0; i < 400; ++i) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window, Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (!now || now->window() != window || reached.contains(now))
            break;
        reached.append(now);
    }
    return reached;
}

// Tab goes round `window` and reaches every button of it; each control it
// reaches is told to a reader with its role and a plain-text name, and no
// description carries markup.
void expectReachable(QWidget* window, const char* where)
{
    SCOPED_TRACE(where);
    const QList<QWidget*> reached = tabRound(window);
    ASSERT_FALSE(reached.isEmpty());
    QStringList order;
    for (QWidget* w : reached)
        order.append(QString::fromStdString(describe(w)));
    SCOPED_TRACE("Tab reached: " + order.join(QStringLiteral("; ")).toStdString());
    for (QWidget* w : reached) {
        const Heard h = heard(w);
        EXPECT_TRUE(controlRoles.contains(h.role)) << describe(w);
        EXPECT_FALSE(h.name.trimmed().isEmpty()) << describe(w);
        EXPECT_FALSE(Qt::mightBeRichText(h.name)) << describe(w);
        EXPECT_FALSE(Qt::mightBeRichText(h.description)) << describe(w) << " " << h.description.toStdString();
    }
    for (QAbstractButton* b : pressable(window))
        EXPECT_TRUE(reached.contains(b)) << "not reached: " << describe(b);
}

void activate(QWidget* window)
{
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 10000));
}

AgentRow agent(qint32 pid, AgentStatus status, int children)
{
    AgentRow row;
    row.pid = pid;
    row.startSec = 1700000000 + pid;
    row.kind = AgentKind::claude;
    row.status = status;
    row.childCount = children;
    row.edit().cwd = QStringLiteral("/home/me/shop");
    row.edit().project = QStringLiteral("shop");
    return row;
}

// A reader listens from the start, as one that runs with the desktop does:
// what the program tells it while it builds its views counts.
class KeyboardReach : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixViewEnvironment(true);
        QAccessible::setActive(true);
        TooltipTheme::install();
        AccessibleRole::install();
    }
    void TearDown() override { QAccessible::setActive(false); }
};

} // namespace

TEST_F(KeyboardReach, TabReachesEveryControlOfThePanelsTheHistoryAndEachSettingsPage)
{
    RecordedLaunch launch;
    launch.delegate.applicationDidFinishLaunching();
    PanelPresentation presentation(launch.delegate);
    launch.delegate.monitor().setAgents(
        {agent(4242, AgentStatus::waiting, 0), agent(4243, AgentStatus::working, 2), agent(4244, AgentStatus::idle, 1)});

    // The attached panel: a popup, on each tab.
    std::unique_ptr<QWidget> attached(presentation.makeAttachedPanel());
    attached->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    auto* panel = qobject_cast<PanelView*>(attached.get());
    ASSERT_TRUE(panel);
    attached->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return attached->isActiveWindow(); }, 10000));
    expectReachable(attached.get(), "attached panel, Ports");
    panel->setTab(PanelTab::agents);
    expectReachable(attached.get(), "attached panel, Agents");

    // The tabs are one list of page tabs, the selected one told as such;
    // section titles are headings.
    PanelTabBar* tabs = panel->header()->tabBar();
    EXPECT_EQ(heard(tabs).role, QAccessible::PageTabList);
    for (const PanelTab tab : allPanelTabs) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(tabs->segment(tab));
        EXPECT_EQ(face->role(), QAccessible::PageTab);
        EXPECT_EQ(face->state().selected, tab == PanelTab::agents);
    }
    const QList<SectionLabel*> sections = attached->findChildren<SectionLabel*>();
    for (SectionLabel* section : sections)
        EXPECT_EQ(heard(section).role, QAccessible::Heading) << describe(section);
    attached->hide();

    // The floating panel.
    FloatingPanelController::shared().show();
    PanelView* floating = FloatingPanelController::shared().panel();
    ASSERT_TRUE(floating);
    activate(floating->window());
    floating->setTab(PanelTab::ports);
    expectReachable(floating->window(), "floating panel, Ports");
    floating->setTab(PanelTab::agents);
    expectReachable(floating->window(), "floating panel, Agents");
    floating->window()->hide();

    // The usage history window.
    launch.delegate.showHistory();
    ASSERT_TRUE(launch.delegate.historyWindow() && launch.delegate.historyWindow()->window());
    activate(launch.delegate.historyWindow()->window());
    expectReachable(launch.delegate.historyWindow()->window(), "history window");
    launch.delegate.historyWindow()->window()->hide();

    // Every settings page; its pickers are radio groups and its steppers spin
    // boxes with their value.
    launch.delegate.showSettings();
    SettingsWindow* settings = launch.delegate.settingsWindow()->window();
    ASSERT_TRUE(settings);
    activate(settings);
    for (const SettingsTab tab : SettingsTabs::all()) {
        settings->selectTab(tab);
        QApplication::processEvents();
        const std::string page = SettingsTabs::title(tab).toStdString();
        expectReachable(settings, page.c_str());
        for (SettingsSegmented* picker : settings->findChildren<SettingsSegmented*>()) {
            EXPECT_EQ(heard(picker).role, QAccessible::Grouping) << page;
            for (SegmentButton* segment : picker->segments()) {
                QAccessibleInterface* face = QAccessible::queryAccessibleInterface(segment);
                EXPECT_EQ(face->role(), QAccessible::RadioButton) << page;
                EXPECT_EQ(face->state().checked, segment->isOn()) << page;
            }
        }
        for (SettingsStepper* stepper : settings->findChildren<SettingsStepper*>()) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(stepper);
            EXPECT_EQ(face->role(), QAccessible::SpinBox) << page;
            EXPECT_EQ(face->text(QAccessible::Value), stepper->text()) << page;
        }
    }
    // The rail is one radio group: its sections are radio buttons, the shown
    // one checked.
    settings->selectTab(SettingsTab::usage);
    EXPECT_EQ(heard(settings->rail()).role, QAccessible::Grouping);
    for (const SettingsTab tab : SettingsTabs::all()) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(settings->rail()->item(tab));
        EXPECT_EQ(face->role(), QAccessible::RadioButton);
        EXPECT_EQ(face->state().checked, tab == SettingsTab::usage);
    }
    settings->hide();
}

namespace {

// The names a reader on the desktop's accessibility bus gives the roles of
// the controls above.
QString busRoleName(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
        return QStringLiteral("push button");
    case QAccessible::CheckBox:
        return QStringLiteral("check box");
    case QAccessible::RadioButton:
        return QStringLiteral("radio button");
    case QAccessible::PageTab:
        return QStringLiteral("page tab");
    case QAccessible::ComboBox:
        return QStringLiteral("combo box");
    case QAccessible::SpinBox:
        return QStringLiteral("spin button");
    case QAccessible::EditableText:
        return QStringLiteral("text");
    case QAccessible::Grouping:
        return QStringLiteral("panel");
    case QAccessible::List:
        return QStringLiteral("list");
    case QAccessible::Table:
        return QStringLiteral("table");
    case QAccessible::Link:
        return QStringLiteral("link");
    default:
        return QStringLiteral("role %1").arg(int(role));
    }
}

std::string text(const QJsonValue& value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact).toStdString()
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
}

// Presses Tab through the X server, as the keyboard does, until the focus
// comes round to a control it has reached already; each control reached
// must be told to the reader by its focus event, with the role and name the
// program gives it, at its place on screen; and every button of the window
// must be reached. The program runs its real monitor, so a port another
// program opens or closes meanwhile adds or takes away a row: a button that
// came or went during a round is not asked for, and one that a row moving
// past the focus kept out of the first round must be reached in a second.
void expectToldOverTheBus(QWidget* window, ScreenReader& reader, const char* where)
{
    SCOPED_TRACE(where);
    QList<QWidget*> reached;
    const auto round = [&] {
        QList<QWidget*> thisRound;
        for (int i = 0; i < 400; ++i) {
            const QJsonObject told = reader.pressTab();
            QWidget* now = QApplication::focusWidget();
            if (!now || now->window() != window || thisRound.contains(now))
                break;
            thisRound.append(now);
            if (reached.contains(now))
                continue;
            reached.append(now);
            const Heard h = heard(now);
            const QRect place(now->mapToGlobal(QPoint(0, 0)), now->size());
            EXPECT_FALSE(told.contains(QStringLiteral("none")) || told.contains(QStringLiteral("error")))
                << describe(now) << " told " << text(told);
            EXPECT_TRUE(controlRoles.contains(h.role)) << describe(now);
            EXPECT_EQ(told.value(QStringLiteral("role")).toString().toStdString(), busRoleName(h.role).toStdString())
                << describe(now);
            const QString name = told.value(QStringLiteral("name")).toString();
            EXPECT_EQ(name.toStdString(), h.name.toStdString()) << describe(now);
            EXPECT_FALSE(name.trimmed().isEmpty()) << describe(now);
            EXPECT_FALSE(Qt::mightBeRichText(name)) << describe(now);
            EXPECT_FALSE(Qt::mightBeRichText(told.value(QStringLiteral("description")).toString())) << text(told);
            // The reader names the control at its place on screen; with motion
            // on it may still be sliding there (a count rolling beside it), so
            // the two places overlap rather than match to the pixel.
            const QJsonArray box = told.value(QStringLiteral("extents")).toArray();
            EXPECT_TRUE(QRect(box.at(0).toInt(), box.at(1).toInt(), box.at(2).toInt(), box.at(3).toInt()).intersects(place))
                << describe(now) << " at " << place.x() << "," << place.y() << " " << place.width() << "x"
                << place.height() << " told " << text(told);
        }
    };
    QList<QPointer<QAbstractButton>> asked;
    for (QAbstractButton* b : pressable(window))
        asked.append(b);
    const auto missing = [&] {
        QList<QAbstractButton*> left;
        const QList<QAbstractButton*> now = pressable(window);
        for (const QPointer<QAbstractButton>& b : asked) {
            if (b && now.contains(b.data()) && !reached.contains(b.data()))
                left.append(b.data());
        }
        return left;
    };
    round();
    ASSERT_FALSE(reached.isEmpty()) << "the focus never came into the window";
    if (!missing().isEmpty())
        round();
    for (QAbstractButton* b : missing())
        ADD_FAILURE() << "not reached: " << describe(b);
}

// The reader lists `window` among the program's windows as a window with its
// name, the one in use.
void expectListedAsWindow(ScreenReader& reader, const QString& name)
{
    const QJsonArray windows = reader.windows();
    bool found = false;
    for (const QJsonValue& window : windows) {
        const QJsonObject w = window.toObject();
        if (!w.value(QStringLiteral("states")).toArray().contains(QStringLiteral("active")))
            continue;
        found = true;
        EXPECT_EQ(w.value(QStringLiteral("role")).toString().toStdString(), "frame") << text(windows);
        EXPECT_EQ(w.value(QStringLiteral("name")).toString().toStdString(), name.toStdString()) << text(windows);
    }
    EXPECT_TRUE(found) << "no window in use among " << text(windows);
}

void activateOnScreen(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 60000));
}

} // namespace

// What a screen reader on the desktop hears, over the real accessibility bus
// (at-spi), with the keyboard pressing Tab through the X server: the attached
// panel under the tray icon, the floating panel, the usage history and every
// settings page each read as a named window, and every control the Tab key
// reaches is told with its role and name as it takes the focus; with motion
// on and reduced (the parameter: Reduce Motion).
class ScreenReaderOverTheBus : public ::testing::TestWithParam<bool> { };

TEST_P(ScreenReaderOverTheBus, TabThroughEveryWindowTellsEachControlWithItsRoleAndName)
{
    QString missing = AccessibilityBus::missingTools();
    if (missing.isEmpty() && !QFileInfo(QStringLiteral("/usr/bin/trayer")).isExecutable())
        missing = QStringLiteral("trayer is not installed");
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    constexpr const char* marker = "POMAREL_TEST_SCREEN_READER_BUS";
    if (!qEnvironmentVariableIsSet(marker)) {
        const PrivateBusRun run = runCurrentTestOnPrivateBus(marker, {}, {}, 170000);
        if (run.result == PrivateBusRun::Unavailable)
            GTEST_SKIP() << run.output.toStdString();
        EXPECT_EQ(run.result, PrivateBusRun::Passed) << run.output.toStdString();
        return;
    }
    // On the private bus: the desktop's accessibility bus, then the program
    // on a display of its own with its accessibility on, as a desktop with a
    // screen reader running has it.
    std::optional<AccessibilityBus> accessibility;
    if (!PrivateXServer::isChild()) {
        accessibility.emplace();
        if (!accessibility->isUp()) {
            std::printf("at-spi could not start here: %s\n", qPrintable(accessibility->error()));
            std::fflush(stdout);
            accessibility.reset();
            std::exit(kPrivateBusUnavailable);
        }
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    }
    POMAREL_RUN_ON_PRIVATE_X_SERVER();

    fixViewEnvironment(GetParam());
    TooltipTheme::install();
    AccessibleRole::install();
    TrayHost tray(24);
    ASSERT_TRUE(tray.isUp());

    RecordedLaunch launch;
    launch.delegate.applicationDidFinishLaunching();
    PanelPresentation presentation(launch.delegate);
    MenuBarExtra extra([&presentation] { return presentation.makeAttachedPanel(); });
    presentation.install(extra);
    launch.delegate.monitor().setAgents(
        {agent(4242, AgentStatus::waiting, 0), agent(4243, AgentStatus::working, 2), agent(4244, AgentStatus::idle, 1)});
    QSignalSpy shown(&extra, &MenuBarExtra::shown);
    extra.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 60000));
    ASSERT_TRUE(extra.hasTrayIcon());

    ScreenReader reader;
    ASSERT_TRUE(reader.isReady()) << reader.error().toStdString();

    // The attached panel, opened from the tray icon, on each tab.
    extra.togglePanel();
    QWidget* attached = extra.attachedPanel();
    ASSERT_TRUE(attached);
    ASSERT_TRUE(QTest::qWaitFor([&] { return attached->isVisible() && attached->isActiveWindow(); }, 60000));
    expectListedAsWindow(reader, QStringLiteral("Pomarel"));
    auto* panel = qobject_cast<PanelView*>(attached);
    ASSERT_TRUE(panel);
    panel->setTab(PanelTab::ports);
    expectToldOverTheBus(attached, reader, "attached panel, Ports");
    panel->setTab(PanelTab::agents);
    expectToldOverTheBus(attached, reader, "attached panel, Agents");
    attached->hide();

    // The floating panel.
    FloatingPanelController::shared().show();
    PanelView* floating = FloatingPanelController::shared().panel();
    ASSERT_TRUE(floating);
    activateOnScreen(floating->window());
    expectListedAsWindow(reader, QStringLiteral("Pomarel"));
    floating->setTab(PanelTab::ports);
    expectToldOverTheBus(floating->window(), reader, "floating panel, Ports");
    floating->setTab(PanelTab::agents);
    expectToldOverTheBus(floating->window(), reader, "floating panel, Agents");
    floating->window()->hide();

    // The usage history window.
    launch.delegate.showHistory();
    ASSERT_TRUE(launch.delegate.historyWindow() && launch.delegate.historyWindow()->window());
    activateOnScreen(launch.delegate.historyWindow()->window());
    expectListedAsWindow(reader, QStringLiteral("Usage History"));
    expectToldOverTheBus(launch.delegate.historyWindow()->window(), reader, "history window");
    launch.delegate.historyWindow()->window()->hide();

    // Every settings page.
    launch.delegate.showSettings();
    SettingsWindow* settings = launch.delegate.settingsWindow()->window();
    ASSERT_TRUE(settings);
    activateOnScreen(settings);
    expectListedAsWindow(reader, QStringLiteral("Settings"));
    for (const SettingsTab tab : SettingsTabs::all()) {
        settings->selectTab(tab);
        QApplication::processEvents();
        const std::string page = SettingsTabs::title(tab).toStdString();
        expectToldOverTheBus(settings, reader, page.c_str());
    }
    settings->hide();
}

INSTANTIATE_TEST_SUITE_P(Motion, ScreenReaderOverTheBus, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "ReduceMotion" : "WithMotion"; });
