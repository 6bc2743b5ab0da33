#include "PomarelApp/PanelPresentation.h"

#include "Model/AgentRow.h"
#include "PomarelApp/MenuBarExtra.h"
#include "Services/Monitor/PortMonitor.h"
#include "Support/HistoryRecords.h"
#include "Support/PrivateBus.h"
#include "Support/PrivateXServer.h"
#include "Support/RecordedLaunch.h"
#include "Support/ScreenReader.h"
#include "Support/TrayHost.h"
#include "Support/ViewTestEnvironment.h"
#include "UI/agents/AgentRowView.h"
#include "UI/agents/AgentsTab.h"
#include "UI/agents/RosterBar.h"
#include "UI/agents/WaitSummaryView.h"
#include "UI/history/HistoryBarChart.h"
#include "UI/history/HistoryProjectTable.h"
#include "UI/history/HistoryView.h"
#include "UI/history/HistoryWindowController.h"
#include "UI/kit/AccessibleRole.h"
#include "UI/kit/LabelButton.h"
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
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QPointer>
#include <QAccessible>
#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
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
    QAccessible::List, QAccessible::Table, QAccessible::Link, QAccessible::ButtonMenu, QAccessible::ButtonDropDown,
    QAccessible::Chart};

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

// Tab goes through `reached` as the controls are seen: each one below the
// one before, or on its line further right; once round, the focus comes back
// to the top once.
void expectTopToBottom(const QList<QWidget*>& reached)
{
    int backward = 0;
    for (qsizetype i = 1; i < reached.size(); ++i) {
        const QRect a(reached[i - 1]->mapToGlobal(QPoint(0, 0)), reached[i - 1]->size());
        const QRect b(reached[i]->mapToGlobal(QPoint(0, 0)), reached[i]->size());
        const bool sameLine = std::abs(b.top() - a.top()) < std::max(1, std::min(a.height(), b.height()) / 2);
        const bool onward = sameLine ? b.left() >= a.left() : b.top() > a.top();
        if (onward)
            continue;
        if (++backward > 1)
            ADD_FAILURE() << "Tab went back up from " << describe(reached[i - 1]) << " at " << a.x() << "," << a.y()
                          << " to " << describe(reached[i]) << " at " << b.x() << "," << b.y();
    }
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
    expectTopToBottom(reached);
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
    case QAccessible::Chart:
        return QStringLiteral("chart");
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
        // A row's buttons go when the row is drawn again.
        QList<QPointer<QWidget>> thisRound;
        for (int i = 0; i < 400; ++i) {
            const QJsonObject told = reader.pressTab();
            QWidget* now = QApplication::focusWidget();
            if (!now || now->window() != window || thisRound.contains(now))
                break;
            thisRound.append(now);
            if (reached.contains(now))
                continue;
            // The control told went before the reader read it (an agent of
            // another program ended and its row with it): the focus moved on
            // to `now`, which the next round tells.
            const QJsonArray toldBox = told.value(QStringLiteral("extents")).toArray();
            if (toldBox.size() == 4 && std::all_of(toldBox.begin(), toldBox.end(), [](const QJsonValue& v) {
                    return v.toInt() == 0;
                })) {
                thisRound.removeLast();
                continue;
            }
            reached.append(now);
            // A picker is heard by the option it is on, as it takes the focus.
            QWidget* heardAs = now;
            if (auto* picker = qobject_cast<SettingsSegmented*>(now)) {
                for (SegmentButton* segment : picker->segments())
                    heardAs = segment->isOn() ? segment : heardAs;
            }
            const Heard h = heard(heardAs);
            const QRect place(now->mapToGlobal(QPoint(0, 0)), now->size());
            EXPECT_FALSE(told.contains(QStringLiteral("none")) || told.contains(QStringLiteral("error")))
                << describe(now) << " told " << text(told);
            EXPECT_TRUE(controlRoles.contains(heard(now).role)) << describe(now);
            EXPECT_EQ(told.value(QStringLiteral("role")).toString().toStdString(), busRoleName(h.role).toStdString())
                << describe(now);
            const QString name = told.value(QStringLiteral("name")).toString();
            // The real monitor runs: a count in a name (the Ports tab's) may
            // change between the focus event and this reading, when another
            // program opens or closes a port meanwhile.
            static const QRegularExpression counts(QStringLiteral("\\d+"));
            EXPECT_EQ(QString(name).replace(counts, QStringLiteral("#")).toStdString(),
                QString(h.name).replace(counts, QStringLiteral("#")).toStdString())
                << describe(now) << " told " << name.toStdString();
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
        QList<QWidget*> stillThere;
        for (const QPointer<QWidget>& each : std::as_const(thisRound)) {
            if (each)
                stillThere.append(each);
        }
        expectTopToBottom(stillThere);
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
// Runs the rest of the test on a private session bus with the desktop's
// accessibility bus on it, on a display of its own, with the program's
// accessibility on, as a desktop with a screen reader running has it; skips
// when the tools are missing. `budget`: the whole run's, in milliseconds.
#define POMAREL_RUN_WITH_A_SCREEN_READER(budget)                                                                        \
    std::optional<AccessibilityBus> accessibility;                                                                     \
    do {                                                                                                               \
        QString missing = AccessibilityBus::missingTools();                                                            \
        if (missing.isEmpty() && !QFileInfo(QStringLiteral("/usr/bin/trayer")).isExecutable())                         \
            missing = QStringLiteral("trayer is not installed");                                                       \
        if (!missing.isEmpty())                                                                                        \
            GTEST_SKIP() << missing.toStdString();                                                                     \
        constexpr const char* marker = "POMAREL_TEST_SCREEN_READER_BUS";                                               \
        if (!qEnvironmentVariableIsSet(marker)) {                                                                      \
            const PrivateBusRun run = runCurrentTestOnPrivateBus(marker, {}, {}, budget);                              \
            if (run.result == PrivateBusRun::Unavailable)                                                              \
                GTEST_SKIP() << run.output.toStdString();                                                              \
            EXPECT_EQ(run.result, PrivateBusRun::Passed) << run.output.toStdString();                                  \
            return;                                                                                                    \
        }                                                                                                              \
        if (!PrivateXServer::isChild()) {                                                                              \
            accessibility.emplace();                                                                                   \
            if (!accessibility->isUp()) {                                                                              \
                std::printf("at-spi could not start here: %s\n", qPrintable(accessibility->error()));                 \
                std::fflush(stdout);                                                                                   \
                accessibility.reset();                                                                                 \
                std::exit(kPrivateBusUnavailable);                                                                     \
            }                                                                                                          \
            qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");                                                          \
        }                                                                                                              \
    } while (false);                                                                                                   \
    POMAREL_RUN_ON_PRIVATE_X_SERVER()

class ScreenReaderOverTheBus : public ::testing::TestWithParam<bool> { };

TEST_P(ScreenReaderOverTheBus, TabThroughEveryWindowTellsEachControlWithItsRoleAndName)
{
    POMAREL_RUN_WITH_A_SCREEN_READER(170000);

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

namespace {

// Four agents, each with a terminal of its own and child processes: a lead
// card, a waiting row and two line rows.
QList<AgentRow> agentsWithTerminals()
{
    QList<AgentRow> rows;
    const QList<std::pair<qint32, AgentStatus>> agents {
        {4242, AgentStatus::waiting}, {4243, AgentStatus::waiting}, {4244, AgentStatus::working}, {4245, AgentStatus::idle}};
    for (const auto& [pid, status] : agents) {
        AgentRow row = agent(pid, status, 2);
        row.edit().terminal = TerminalLocator(TerminalLocator::Tmux {QStringLiteral("/tmp/none"), QStringLiteral("%1"), {}});
        rows.append(row);
    }
    return rows;
}

// Who waited today: the two waiting agents, waiting now.
WaitSnapshot waitsOfToday(const QList<AgentRow>& agents)
{
    WaitSnapshot waits;
    for (const AgentRow& row : agents) {
        if (row.status != AgentStatus::waiting)
            continue;
        waits.today.insert(row.member(), {row.label(), 600.0 + row.pid % 10 * 60});
        waits.queue.append({row.member(), row.label(), QDateTime::currentDateTimeUtc().addSecs(-600)});
    }
    return waits;
}

QStringList strings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& v : value.toArray())
        list.append(v.toString());
    return list;
}

} // namespace

// What a screen reader hears of what only the keyboard reaches, over the real
// accessibility bus with keys through the X server: the Agents tab's rows
// walked with the arrows (each a button with its spoken label and its named
// actions), their menus opened with the Menu key and Shift+F10 (every entry
// told), the "Waited for you today" popover opened with Space (a dialog among
// the windows, the keyboard in its lines), and the usage history scrolled by
// the keyboard to its last table row, its bars read with their day and value;
// Escape closes the history and the settings windows.
TEST_P(ScreenReaderOverTheBus, RowsMenusWaitsAndHistoryAreHeardFromTheKeyboard)
{
    POMAREL_RUN_WITH_A_SCREEN_READER(170000);

    fixViewEnvironment(GetParam());
    TooltipTheme::install();
    AccessibleRole::install();
    TrayHost tray(24);
    ASSERT_TRUE(tray.isUp());

    RecordedLaunch launch;
    // Days of usage, enough projects for the table to scroll; the monitor
    // keeps no history of its own here, which would fill the days in from
    // the (empty) agents' logs.
    launch.delegate.settings().setHistoryEnabled(false);
    const QDateTime now = QDateTime::currentDateTime();
    for (const DayAggregate& day : historyRecords(now, Calendar::current(), 30, 20, 2))
        ASSERT_TRUE(launch.delegate.monitor().history().write(day));
    launch.delegate.applicationDidFinishLaunching();
    PanelPresentation presentation(launch.delegate);
    MenuBarExtra extra([&presentation] { return presentation.makeAttachedPanel(); });
    presentation.install(extra);
    // The monitor runs: the agents and waits of the test are held against
    // its passes.
    PortMonitor& monitor = launch.delegate.monitor();
    const QList<AgentRow> agents = agentsWithTerminals();
    const WaitSnapshot waits = waitsOfToday(agents);
    QObject holder;
    QObject::connect(&monitor, &PortMonitor::agentsChanged, &holder, [&] { monitor.setAgents(agents); });
    QObject::connect(&monitor, &PortMonitor::waitsChanged, &holder, [&] { monitor.setWaits(waits); });
    monitor.setWaits(waits);
    monitor.setAgents(agents);
    QSignalSpy shown(&extra, &MenuBarExtra::shown);
    extra.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 60000));

    ScreenReader reader;
    ASSERT_TRUE(reader.isReady()) << reader.error().toStdString();

    FloatingPanelController::shared().show();
    PanelView* panel = FloatingPanelController::shared().panel();
    ASSERT_TRUE(panel);
    activateOnScreen(panel->window());
    panel->setTab(PanelTab::agents);
    auto* tab = panel->findChild<AgentsTab*>();
    ASSERT_TRUE(tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->rowView(agents.last().member()) != nullptr; }, 60000));
    tab->list()->setFocus(Qt::TabFocusReason);

    // Down walks the rows: each is told as it is selected.
    for (const AgentRow& row : agents) {
        SCOPED_TRACE(row.pid);
        const QJsonObject told = reader.press(QStringLiteral("Down"));
        AgentRowView* view = tab->rowView(row.member());
        ASSERT_TRUE(view);
        ASSERT_TRUE(tab->selection() && tab->selection()->agentMember());
        EXPECT_EQ(tab->selection()->agentMember()->pid, row.pid);
        EXPECT_EQ(told.value(QStringLiteral("role")).toString().toStdString(), "push button") << text(told);
        EXPECT_EQ(told.value(QStringLiteral("name")).toString(), view->accessibilityLabel()) << text(told);
        EXPECT_TRUE(told.value(QStringLiteral("name")).toString().startsWith(QStringLiteral("Claude Code, shop, ")))
            << text(told);
        // The row's own actions, after the press that opens the terminal
        // (the toolkit may add its own, to focus it).
        QStringList actions = strings(told.value(QStringLiteral("actions")));
        actions.removeAll(QStringLiteral("SetFocus"));
        ASSERT_FALSE(actions.isEmpty()) << text(told);
        EXPECT_EQ(actions.first(), QAccessibleActionInterface::pressAction()) << text(told);
        EXPECT_EQ(actions.mid(1),
            (QStringList {QStringLiteral("Open terminal (tmux)"), QStringLiteral("Pause the child processes"),
                QStringLiteral("Stop the agent and all its child processes")}))
            << text(told);
        EXPECT_TRUE(told.value(QStringLiteral("states")).toArray().contains(QStringLiteral("selected"))) << text(told);
    }

    // The selected row's menu, from the keyboard, with each of its entries.
    AgentRowView* selected = tab->rowView(agents.last().member());
    QStringList entries;
    for (const AgentRowView::MenuEntry& entry : selected->menuEntries()) {
        if (!entry.isSeparator())
            entries.append(entry.text);
    }
    for (const QString& keys : {QStringLiteral("Menu"), QStringLiteral("shift+F10")}) {
        SCOPED_TRACE(keys.toStdString());
        const QJsonObject told = reader.press(keys);
        EXPECT_EQ(told.value(QStringLiteral("role")).toString().toStdString(), "menu item") << text(told);
        EXPECT_EQ(told.value(QStringLiteral("name")).toString(), entries.first()) << text(told);
        EXPECT_EQ(strings(told.value(QStringLiteral("menu"))), entries) << text(told);
        reader.send(QStringLiteral("Escape"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !QApplication::activePopupWidget(); }, 10000));
    }

    // The waits of the day: Space on the summary opens them, and the keyboard
    // goes in.
    auto* summary = panel->findChild<WaitSummaryView*>();
    ASSERT_TRUE(summary && summary->summaryButton()->isVisible());
    summary->summaryButton()->setFocus(Qt::TabFocusReason);
    const QJsonObject line = reader.press(QStringLiteral("space"));
    EXPECT_EQ(line.value(QStringLiteral("role")).toString().toStdString(), "list item") << text(line);
    EXPECT_TRUE(line.value(QStringLiteral("name")).toString().startsWith(agents.first().label() + QStringLiteral(", ")))
        << text(line);
    bool listed = false;
    for (const QJsonValue& w : reader.windows()) {
        const QJsonObject window = w.toObject();
        listed = listed
            || (window.value(QStringLiteral("role")).toString() == QStringLiteral("dialog")
                && window.value(QStringLiteral("name")).toString() == QStringLiteral("Waited today"));
    }
    EXPECT_TRUE(listed) << text(reader.windows());
    const QJsonObject next = reader.pressTab();
    EXPECT_EQ(next.value(QStringLiteral("role")).toString().toStdString(), "list item") << text(next);
    EXPECT_NE(next.value(QStringLiteral("name")), line.value(QStringLiteral("name"))) << text(next);
    reader.send(QStringLiteral("Escape"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !summary->showsDetails(); }, 10000));
    panel->window()->hide();

    // The history: Tab reaches the charts, whose bars say their day and
    // value, and End scrolls to the project table's last row.
    launch.delegate.showHistory();
    QWidget* history = launch.delegate.historyWindow()->window();
    ASSERT_TRUE(history);
    activateOnScreen(history);
    HistoryView* view = launch.delegate.historyWindow()->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->projectTable() && !view->isLoading(); }, 60000));
    // Each chart, as Tab reaches it, with its bars.
    int charts = 0;
    for (int i = 0; i < 10 && charts < view->charts().size(); ++i) {
        const QJsonObject told = reader.pressTab();
        if (told.value(QStringLiteral("role")).toString() != QStringLiteral("chart"))
            continue;
        ++charts;
        HistoryBarChart* shown = qobject_cast<HistoryBarChart*>(QApplication::focusWidget());
        ASSERT_TRUE(shown) << text(told);
        EXPECT_EQ(told.value(QStringLiteral("name")).toString(), shown->scene().reading.title) << text(told);
        const QStringList bars = strings(told.value(QStringLiteral("children")));
        EXPECT_EQ(bars.size(), std::min<qsizetype>(100, shown->scene().bars.size())) << text(told);
        if (!bars.isEmpty()) {
            const HistoryBar& first = shown->scene().bars.first();
            EXPECT_EQ(bars.first(),
                first.seriesName + QStringLiteral(", ") + first.valueText + QStringLiteral(", ") + first.dayText);
        }
    }
    EXPECT_EQ(charts, view->charts().size());
    HistoryProjectTable* table = view->projectTable();
    ASSERT_GT(table->rowCount(), 8);
    QWidget* viewport = table->parentWidget();
    while (viewport && !viewport->inherits("QAbstractScrollArea"))
        viewport = viewport->parentWidget();
    ASSERT_TRUE(viewport);
    auto* scroll = static_cast<QAbstractScrollArea*>(viewport);
    auto lastRowInSight = [&] {
        const QRect sight(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size());
        const QPoint bottom = table->mapToGlobal(QPoint(table->width() / 2, table->height() - 8));
        return sight.contains(bottom);
    };
    EXPECT_FALSE(lastRowInSight());
    reader.send(QStringLiteral("Page_Down"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->value() > 0; }, 10000));
    reader.send(QStringLiteral("End"));
    EXPECT_TRUE(QTest::qWaitFor(lastRowInSight, 10000));
    reader.send(QStringLiteral("Home"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->value() == 0; }, 10000));
    // Escape closes the window.
    reader.send(QStringLiteral("Escape"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !launch.delegate.historyWindow()->window(); }, 10000));

    launch.delegate.showSettings();
    // Closed, the window may be gone.
    const QPointer<SettingsWindow> settings = launch.delegate.settingsWindow()->window();
    ASSERT_TRUE(settings);
    activateOnScreen(settings);
    reader.send(QStringLiteral("Escape"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !settings || !settings->isVisible(); }, 10000));
}
