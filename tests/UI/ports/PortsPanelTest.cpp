#include "UI/ports/PortsPanel.h"

#include "Support/PaintCounter.h"
#include "Support/PanelFakes.h"
#include "Support/PortRowFixtures.h"
#include "Support/PortsTabMonitor.h"
#include "Support/PortsTabRows.h"
#include "Support/SpawnedGroup.h"
#include "Support/UiKitRender.h"
#include "UI/agents/AgentsTab.h"
#include "UI/panel/CleanupOverlay.h"
#include "UI/kit/ClearScrollArea.h"
#include "UI/kit/ColumnHeaders.h"
#include "UI/ports/ContainerRowView.h"
#include "UI/kit/PanelButton.h"
#include "UI/panel/PanelView.h"
#include "UI/ports/PortRowView.h"
#include "UI/ports/PortSectionHeader.h"
#include "UI/ports/PortsHeaderView.h"
#include "UI/kit/RollingNumber.h"
#include "UI/kit/ShapedText.h"
#include "UI/kit/ViewTransition.h"
#include "UI/tabkit/SearchField.h"
#include "UI/tabkit/SearchTextField.h"
#include "UI/kit/Theme.h"
#include "UI/panel/PanelTabs.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

class PortsPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Theme::instance().setReduceMotion(true);
        Theme::instance().setUserScheme(ColorScheme::light);
        panel = std::make_unique<PanelView>(&shell, true);
        tab = PanelTabs::installPorts(*panel, *ports.monitor, &ports.settings);
        PortRowView::urlOpener = [this](const QUrl& url) { opened.append(url); };
    }
    void TearDown() override
    {
        PortRowView::urlOpener = [](const QUrl&) {};
        Theme::instance().setUserScheme(std::nullopt);
    }

    void show()
    {
        panel->show();
        panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    }

    // Waits until nothing in the panel moves, fades or rolls any more.
    bool settled()
    {
        return QTest::qWaitFor(
            [&] {
                const auto transitions = panel->findChildren<ViewTransition*>();
                const auto* rolling = qobject_cast<RollingNumber*>(tab->header()->countView());
                return std::none_of(transitions.cbegin(), transitions.cend(),
                           [](ViewTransition* transition) { return transition->isRunning(); })
                    && !(rolling && rolling->isRolling());
            },
            5000);
    }

    QList<qint32> listedPids() const
    {
        QList<qint32> pids;
        for (PortRowView* view : tab->findChildren<PortRowView*>()) {
            if (view->isVisibleTo(tab))
                pids.append(view->row().pid);
        }
        std::sort(pids.begin(), pids.end());
        return pids;
    }

    FakePanelMonitor shell;
    PortsTabMonitor ports;
    std::unique_ptr<PanelView> panel;
    PortsPanel* tab = nullptr;
    QList<QUrl> opened;
};

} // namespace

TEST_F(PortsPanelTest, ShowsTheSummarySectionsRowsAndContainersInLightAndDark)
{
    ports.monitor->setRows(portsTabRows());
    show();

    // System starts closed: its header shows, its rows do not.
    for (ProcessGroup group : allProcessGroups)
        ASSERT_NE(tab->sectionHeader(group), nullptr);
    EXPECT_TRUE(tab->sectionHeader(ProcessGroup::dev)->isExpanded());
    EXPECT_TRUE(tab->sectionHeader(ProcessGroup::dataContainer)->isExpanded());
    EXPECT_FALSE(tab->sectionHeader(ProcessGroup::system)->isExpanded());
    EXPECT_EQ(
        tab->sectionHeader(ProcessGroup::dataContainer)->accessibleName(), QStringLiteral("Databases & containers, 2"));
    EXPECT_EQ(listedPids(), (QList<qint32> {900, 950, 4242, 4300, 5100}));
    // Only the first section carries the column totals.
    EXPECT_TRUE(tab->sectionHeader(ProcessGroup::dev)->columns()->isVisibleTo(tab));
    EXPECT_FALSE(tab->sectionHeader(ProcessGroup::dataContainer)->columns()->isVisibleTo(tab));

    // One orphan: the urgent look, counting orphaned and idle rows.
    EXPECT_TRUE(tab->header()->isUrgent());
    EXPECT_EQ(tab->header()->headline(), QStringLiteral("1 dev server left behind"));
    EXPECT_EQ(tab->header()->details(), (QStringList {QStringLiteral("1 orphaned"), QStringLiteral("1 idle")}));
    EXPECT_EQ(tab->header()->cleanupButton()->text(), QStringLiteral("Clean up (2)"));

    ASSERT_EQ(tab->rowView(900)->containerRows().size(), 2);
    EXPECT_EQ(tab->rowView(900)->containerRows().at(1)->container().name, QStringLiteral("edge"));

    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Theme::instance().setUserScheme(scheme);
        const QString name = scheme == ColorScheme::light ? QStringLiteral("light") : QStringLiteral("dark");
        const QImage image = renderWidget(panel.get(), 2);
        saveToGallery(image, QStringLiteral("ports-tab-") + name);
        // The panel's own background shows at its middle left edge.
        EXPECT_TRUE(near(pixelAt(renderWidget(panel.get(), 1), 2, 300), Palette::panel.resolve(scheme), 3));
    }
    // The end of the list, with the closed System section.
    QScrollBar* bar = tab->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    saveToGallery(renderWidget(panel.get(), 2), QStringLiteral("ports-tab-end-dark"));
    bar->setValue(0);
    // Hovered and selected: the controls stand in place of the numbers.
    tab->move(+1);
    tab->rowView(4242)->setHovering(true);
    EXPECT_TRUE(tab->rowView(4242)->controlsShown());
    saveToGallery(renderWidget(panel.get(), 2), QStringLiteral("ports-tab-hover-dark"));
}

TEST_F(PortsPanelTest, SearchKeepsMatchingRowsAndOpensEverySection)
{
    ports.monitor->setRows(portsTabRows());
    show();
    tab->setQuery(QStringLiteral("5173"));
    EXPECT_EQ(listedPids(), (QList<qint32> {4242}));
    EXPECT_EQ(tab->sectionHeader(ProcessGroup::system), nullptr);

    // A match in the closed System section opens it while the search lasts.
    tab->setQuery(QStringLiteral(" 631 "));
    EXPECT_EQ(listedPids(), (QList<qint32> {610}));
    EXPECT_TRUE(tab->sectionHeader(ProcessGroup::system)->isExpanded());
    EXPECT_EQ(tab->plan().selectablePIDs(), (QList<qint32> {610}));
    // Container names and images are searched too.
    tab->setQuery(QStringLiteral("NGINX"));
    EXPECT_EQ(listedPids(), (QList<qint32> {900}));

    // Blank search: every row, the sections as the panel keeps them.
    tab->setQuery(QStringLiteral(" "));
    EXPECT_FALSE(tab->sectionHeader(ProcessGroup::system)->isExpanded());
    EXPECT_EQ(listedPids().size(), 5);
    // The panel's search text and the tab's are one.
    panel->setPortQuery(QStringLiteral("redis"));
    QApplication::processEvents();
    EXPECT_EQ(tab->query(), QStringLiteral("redis"));
    EXPECT_EQ(listedPids(), (QList<qint32> {950}));
}

TEST_F(PortsPanelTest, EmptyStatesSayWhyNothingIsListed)
{
    show();
    EXPECT_EQ(tab->emptyTitle(), QStringLiteral("No open ports"));
    tab->setQuery(QStringLiteral(" "));
    EXPECT_EQ(tab->emptyTitle(), QStringLiteral("No matches"));
    tab->setQuery(QString());

    ports.monitor->setRows({devRow(77)});
    EXPECT_EQ(tab->emptyTitle(), std::nullopt);
    tab->setQuery(QStringLiteral("nothing-like-it"));
    EXPECT_EQ(tab->emptyTitle(), QStringLiteral("No matches"));
    tab->setQuery(QString());

    // A failed scan: the rows of the last good one stay listed.
    ports.scan = [] { return PortScanner::Result(PortScannerError {PortScannerError::Kind::timedOut}); };
    ports.monitor->refresh();
    ASSERT_TRUE(eventually([&] { return ports.monitor->lastError().has_value(); }));
    EXPECT_EQ(tab->emptyTitle(), std::nullopt);
    // With nothing listed, the error is the list.
    ports.monitor->setRows({});
    EXPECT_EQ(tab->emptyTitle(), QStringLiteral("Can't read the port list"));
}

TEST_F(PortsPanelTest, ArrowsSelectReturnOpensEscapeClears)
{
    ports.monitor->setRows(portsTabRows());
    show();
    QWidget* list = tab->list();
    list->setFocus();

    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(tab->selection(), 4242);
    EXPECT_TRUE(tab->rowView(4242)->isSelected());
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(tab->selection(), 4300);

    // Return on a dev row with ports 3000 and 3001 opens the first.
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(opened, (QList<QUrl> {QUrl(QStringLiteral("http://localhost:3000"))}));

    // Return on a row outside the dev group opens nothing.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(tab->selection(), 950);
    QTest::keyClick(list, Qt::Key_Down); // stays on the last row
    EXPECT_EQ(tab->selection(), 950);
    EXPECT_FALSE(tab->open());
    EXPECT_EQ(opened.size(), 1);

    // Up from nothing takes the last selectable row.
    tab->clearSelection();
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(tab->selection(), 950);

    // A selection whose section closes highlights nothing and clears nothing.
    tab->toggle(ProcessGroup::dataContainer);
    EXPECT_FALSE(tab->canClear());
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(tab->selection(), 4242);

    // Escape clears the search and the selection and puts focus on the list.
    tab->setQuery(QStringLiteral("vite"));
    tab->searchField()->field()->setFocus();
    QTest::keyClick(tab->searchField()->field(), Qt::Key_Escape);
    EXPECT_EQ(tab->query(), QString());
    EXPECT_EQ(panel->portQuery(), QString());
    EXPECT_EQ(tab->selection(), std::nullopt);
    EXPECT_TRUE(list->hasFocus());
    // With nothing to clear, Escape is left to the window.
    EXPECT_FALSE(tab->clear());
}

// A reader hears the list by the row the keyboard selected; once no row is
// selected, or the selected one has gone (a clean-up stopped it), the list is
// named by its tab again, not by a process that no longer runs.
TEST_F(PortsPanelTest, TheListIsNamedByItsSelectedRowOnlyWhileThatRowIsListed)
{
    const QList<PortRow> rows = portsTabRows();
    ports.monitor->setRows(rows);
    show();
    QWidget* list = tab->list();
    list->setFocus();
    const auto heard = [&] { return QAccessible::queryAccessibleInterface(list)->text(QAccessible::Name); };
    EXPECT_EQ(heard(), QStringLiteral("Ports"));

    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(tab->selection(), 4242);
    const auto selected = std::find_if(rows.cbegin(), rows.cend(), [](const PortRow& row) { return row.pid == 4242; });
    ASSERT_NE(selected, rows.cend());
    EXPECT_TRUE(heard().startsWith(selected->name + QStringLiteral(", "))) << heard().toStdString();

    QList<PortRow> left;
    for (const PortRow& row : rows) {
        if (row.pid != 4242)
            left.append(row);
    }
    ports.monitor->setRows(left);
    QApplication::processEvents();
    EXPECT_EQ(heard(), QStringLiteral("Ports"));

    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_TRUE(tab->selection());
    EXPECT_NE(heard(), QStringLiteral("Ports"));
    tab->clearSelection();
    EXPECT_EQ(heard(), QStringLiteral("Ports"));
}

TEST_F(PortsPanelTest, TypingOnTheListSearchesAndOverlaysTakeTheKeys)
{
    ports.monitor->setRows(portsTabRows());
    show();
    QWidget* list = tab->list();
    list->setFocus();
    QTest::keyClicks(list, QStringLiteral("51"));
    EXPECT_EQ(tab->query(), QStringLiteral("51"));
    EXPECT_EQ(tab->searchField()->query(), QStringLiteral("51"));
    EXPECT_TRUE(tab->searchField()->field()->hasFocus());
    // The arrows still step the list from the search field.
    QTest::keyClick(tab->searchField()->field(), Qt::Key_Down);
    EXPECT_EQ(tab->selection(), 4242);

    // The Find key focuses the search field from anywhere in the tab.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(tab->searchField()->field()->hasFocus());
    // While an overlay is shown the tab takes no key.
    panel->requestRecent();
    EXPECT_FALSE(tab->handlesKeys());
    EXPECT_TRUE(list->hasFocus());
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(tab->selection(), 4242);
    panel->dismissRecent();

    // Hiding the panel empties the search and the selection.
    panel->resetForNextOpen();
    QApplication::processEvents();
    EXPECT_EQ(tab->query(), QString());
    EXPECT_EQ(tab->selection(), std::nullopt);
}

TEST_F(PortsPanelTest, SystemStopsAskFirstAndAConfirmationLeavesWithItsProcess)
{
    QList<PortRow> rows = portsTabRows();
    ports.monitor->setRows(rows);
    tab->toggle(ProcessGroup::system);
    show();

    PortRowView* sync = tab->rowView(1700);
    ASSERT_NE(sync, nullptr);
    sync->perform(true, false);
    ASSERT_TRUE(panel->confirmation().has_value());
    EXPECT_EQ(panel->confirmation()->title, QStringLiteral("Send SIGKILL to syncthing (PID 1700)?"));
    EXPECT_EQ(panel->confirmation()->message, QStringLiteral("This is a system or user app, not a dev server."));

    // The same pid now names another process (a new start time): the
    // question about the old one goes away.
    rows.last().startSec = *rows.last().startSec + 5;
    ports.monitor->setRows(rows);
    EXPECT_FALSE(panel->confirmation().has_value());

    // A project stop lists its dev processes.
    tab->rowView(4242)->stopProject(QStringLiteral("shop"), PortMonitor::devRows(rows.first(), rows));
    ASSERT_TRUE(panel->confirmation().has_value());
    EXPECT_TRUE(panel->confirmation()->title.startsWith(QStringLiteral("Stop ")));
    EXPECT_TRUE(panel->confirmation()->title.endsWith(QStringLiteral(" dev processes in shop?")));
}

// Keys go to the tab in front only: after the panel was closed and opened
// again on the Agents tab, the hidden Ports list neither moves its selection
// nor opens a port; switching tabs puts the focus on the new tab's list.
TEST_F(PortsPanelTest, KeysGoToTheTabInFrontAfterReopeningAndSwitching)
{
    for (const bool reduceMotion : {false, true}) {
        Theme::instance().setReduceMotion(reduceMotion);
        ports.monitor->setRows(portsTabRows());
        AgentsTab* agents = PanelTabs::installAgents(*panel, *ports.monitor, &ports.settings);
        panel->setTab(PanelTab::ports);
        show();
        EXPECT_EQ(panel->focusWidget(), tab->list());
        QTest::keyClick(panel->windowHandle(), Qt::Key_Down);
        EXPECT_EQ(tab->selection(), 4242);

        panel->setTab(PanelTab::agents);
        EXPECT_EQ(panel->focusWidget(), agents->list());
        // What hiding the panel does leaves the focus with the tab in front,
        // and the hidden list takes no key even when handed one.
        panel->resetForNextOpen();
        EXPECT_EQ(panel->focusWidget(), agents->list());
        QTest::keyClick(tab->list(), Qt::Key_Down);
        QTest::keyClick(tab->list(), Qt::Key_Return);
        EXPECT_EQ(tab->selection(), std::nullopt);
        EXPECT_TRUE(opened.isEmpty());
        for (int round = 0; round < 3; ++round) {
            panel->hide();
            QApplication::processEvents();
            show();
            // Keys reach the window's focus widget, as the desktop sends them.
            QWidget* focus = panel->focusWidget();
            ASSERT_NE(focus, nullptr);
            EXPECT_TRUE(agents->isAncestorOf(focus)) << "round " << round;
            QTest::keyClick(panel->windowHandle(), Qt::Key_Down);
            QTest::keyClick(panel->windowHandle(), Qt::Key_Return);
            EXPECT_EQ(tab->selection(), std::nullopt) << "round " << round;
            EXPECT_TRUE(opened.isEmpty()) << "round " << round;
        }

        // Back on the Ports tab the list, not the search field, has the focus
        // and takes the keys.
        panel->setTab(PanelTab::ports);
        EXPECT_EQ(panel->focusWidget(), tab->list());
        QTest::keyClick(panel->windowHandle(), Qt::Key_Down);
        EXPECT_EQ(tab->selection(), 4242);
        panel->hide();
        QApplication::processEvents();
    }
}

// Counted texts say one process as one; a project name holding placeholders
// reaches the menu and the confirmation as it is.
TEST_F(PortsPanelTest, ProjectStopTextsKeepTheProjectNameAndCountRightly)
{
    QList<PortRow> rows = portsTabRows();
    for (PortRow& row : rows) {
        if (row.project == QStringLiteral("shop"))
            row.project = QStringLiteral("a%2b%1");
    }
    ports.monitor->setRows(rows);
    show();
    PortRowView* view = tab->rowView(4242);
    ASSERT_NE(view, nullptr);
    std::unique_ptr<QMenu> menu(view->makeContextMenu(nullptr));
    QStringList texts;
    for (QAction* action : menu->actions())
        texts.append(action->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("Stop all dev processes in a%2b%1 (2)"))) << texts.join(u'|').toStdString();

    const QList<PortRow> devRows = PortMonitor::devRows(view->row(), rows);
    ASSERT_EQ(devRows.size(), 2);
    view->stopProject(QStringLiteral("a%2b%1"), devRows);
    ASSERT_TRUE(panel->confirmation().has_value());
    EXPECT_EQ(panel->confirmation()->title, QStringLiteral("Stop 2 dev processes in a%2b%1?"));
    EXPECT_TRUE(panel->confirmation()->message.startsWith(QStringLiteral("Will stop 2 processes: vite (4242), ")));
    panel->dismissConfirmation();
    view->stopProject(QStringLiteral("a%2b%1"), devRows.mid(0, 1));
    ASSERT_TRUE(panel->confirmation().has_value());
    EXPECT_EQ(panel->confirmation()->title, QStringLiteral("Stop 1 dev process in a%2b%1?"));
    EXPECT_EQ(panel->confirmation()->message, QStringLiteral("Will stop 1 process: vite (4242)."));
}

// A section header under a still pointer stays the same view and keeps its
// hover through refreshes that change the figures; when rows above it go,
// it moves away from the pointer and its hover ends; a click on it after the
// refreshes opens or closes its section. Motion on and off.
TEST_F(PortsPanelTest, SectionHeadersKeepTheirHoverAndClicksThroughRefreshes)
{
    for (const bool reduceMotion : {false, true}) {
        Theme::instance().setReduceMotion(reduceMotion);
        QList<PortRow> rows = portsTabRows();
        ports.monitor->setRows(rows);
        show();
        PortSectionHeader* header = tab->sectionHeader(ProcessGroup::dataContainer);
        ASSERT_NE(header, nullptr);
        const QPoint spot = header->mapTo(panel.get(), QPoint(60, header->height() / 2));
        QTest::mouseMove(panel->windowHandle(), spot);
        ASSERT_TRUE(QTest::qWaitFor([&] { return header->isHovering(); }, 2000));

        for (int pass = 1; pass <= 4; ++pass) {
            for (PortRow& row : rows)
                row.cpuPercent = row.cpuPercent.value_or(0) + 1;
            ports.monitor->setRows(rows);
            QApplication::processEvents();
            EXPECT_EQ(tab->sectionHeader(ProcessGroup::dataContainer), header) << "pass " << pass;
            EXPECT_TRUE(header->isHovering()) << "pass " << pass;
        }

        // A row of the Dev section goes: the header moves up, away from the
        // still pointer.
        QList<PortRow> fewer = rows;
        fewer.removeIf([](const PortRow& row) { return row.pid == 4300; });
        ports.monitor->setRows(fewer);
        // With motion the row fades out where it stood first.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !header->rect().contains(header->mapFrom(panel.get(), spot)); }, 3000));
        EXPECT_EQ(tab->sectionHeader(ProcessGroup::dataContainer), header);
        // Its frame is measured once the layout has settled.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !header->isHovering(); }, 3000));

        const QPoint there = header->mapTo(panel.get(), QPoint(80, header->height() / 2));
        QTest::mouseMove(panel->windowHandle(), there);
        ASSERT_TRUE(QTest::qWaitFor([&] { return header->isHovering(); }, 2000));
        const bool open = header->isExpanded();
        for (PortRow& row : fewer)
            row.cpuPercent = row.cpuPercent.value_or(0) + 1;
        ports.monitor->setRows(fewer);
        QApplication::processEvents();
        QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, {}, there);
        EXPECT_EQ(tab->sectionHeader(ProcessGroup::dataContainer), header);
        EXPECT_NE(header->isExpanded(), open);
        tab->toggle(ProcessGroup::dataContainer);
        QTest::mouseMove(panel->windowHandle(), QPoint(5, 5));
        panel->hide();
        QApplication::processEvents();
    }
}

// With motion on, as a desktop user has it: a row that goes fades out where
// it stood and then leaves the list; the header changes look and rolls its
// count; rows come and go again, sections open and close, and the clean-up
// overlay opens and closes, each within the others' animation time. Nothing
// is left behind once the motion settles.
TEST_F(PortsPanelTest, RowsHeaderAndOverlaysMoveWithMotionOn)
{
    Theme::instance().setReduceMotion(false);
    panel->setOverlayFactory([this](PanelView& view, PanelView::Overlay overlay) -> QWidget* {
        return overlay == PanelView::Overlay::cleanup ? CleanupOverlay::forPanel(view, *ports.monitor) : nullptr;
    });
    const QList<PortRow> all = portsTabRows();
    ports.monitor->setRows(all);
    show();
    tab->move(+1);
    tab->move(+1);
    ASSERT_EQ(tab->selection(), 4300);

    // The selected row goes: it fades out in place, unselectable, then leaves.
    QList<PortRow> fewer = all;
    fewer.removeIf([](const PortRow& row) { return row.pid == 4300; });
    PortRowView* leaving = tab->rowView(4300);
    ASSERT_NE(leaving, nullptr);
    QPointer<PortRowView> watch(leaving);
    ports.monitor->setRows(fewer);
    EXPECT_EQ(tab->rowView(4300), nullptr);
    EXPECT_TRUE(leaving->isVisible());
    EXPECT_TRUE(ViewTransition::of(leaving)->isRunning());
    EXPECT_FALSE(tab->open());
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 3000));

    // The orphan goes: the header turns calm, coming up from below, and its
    // count rolls.
    QList<PortRow> calm = fewer;
    calm.removeIf([](const PortRow& row) { return row.pid == 5100; });
    ports.monitor->setRows(calm);
    EXPECT_FALSE(tab->header()->isUrgent());
    EXPECT_EQ(tab->header()->headline().left(13), QStringLiteral("1 dev server "));
    ports.monitor->setRows(all);
    EXPECT_TRUE(tab->header()->isUrgent());
    auto* count = qobject_cast<RollingNumber*>(tab->header()->countView());
    ASSERT_NE(count, nullptr);
    QList<PortRow> twoOrphans = all;
    twoOrphans[1].flags = {RowFlag::parentExited};
    ports.monitor->setRows(twoOrphans);
    EXPECT_EQ(tab->header()->headline(), QStringLiteral("2 dev servers left behind"));
    EXPECT_TRUE(count->isRolling());

    // Within one animation time: rows come and go, sections close and open,
    // the overlay opens and closes, the panel closes and opens.
    for (int round = 0; round < 5; ++round) {
        ports.monitor->setRows(round % 2 ? all : calm);
        tab->toggle(ProcessGroup::dev);
        panel->requestCleanup();
        QApplication::processEvents();
        ports.monitor->setRows(round % 2 ? calm : twoOrphans);
        tab->toggle(ProcessGroup::dev);
        panel->dismissCleanup();
        if (round == 2) {
            panel->hide();
            show();
        }
        QApplication::processEvents();
    }
    ports.monitor->setRows(all);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The header's look (and its count) is built anew when it turns.
            const auto* rolling = qobject_cast<RollingNumber*>(tab->header()->countView());
            return !panel->isOverlayFading() && rolling && !rolling->isRolling() && listedPids().size() == 5;
        },
        3000));
    // Settled: the open sections list exactly the monitor's rows, each once,
    // fully drawn; nothing fading is left in the column.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto views = tab->findChildren<PortRowView*>();
            return std::all_of(views.cbegin(), views.cend(),
                [](PortRowView* view) { return ViewTransition::of(view)->look().isPlain() || !view->isVisible(); });
        },
        3000));
    EXPECT_EQ(listedPids(), (QList<qint32> {900, 950, 4242, 4300, 5100}));
    EXPECT_TRUE(tab->header()->isUrgent());
    EXPECT_EQ(panel->overlayView(), nullptr);
    Theme::instance().setReduceMotion(true);
}

TEST_F(PortsPanelTest, ARefreshThatChangesNothingPaintsNothing)
{
    for (const bool motion : {true, false}) {
        SCOPED_TRACE(motion ? "motion on" : "motion off");
        Theme::instance().setReduceMotion(!motion);
        const QList<PortRow> all = portsTabRows();
        ports.monitor->setRows(all);
        show();
        ASSERT_TRUE(settled());
        QTest::qWait(300);
        PaintCounter paints(panel.get());
        // The same rows again, as every pass of an idle machine brings them.
        for (int pass = 0; pass < 3; ++pass) {
            ports.monitor->setRows(all);
            QTest::qWait(400);
        }
        EXPECT_EQ(paints.count(), 0);
        // A real change still paints.
        QList<PortRow> fewer = all;
        fewer.removeLast();
        ports.monitor->setRows(fewer);
        ASSERT_TRUE(QTest::qWaitFor([&] { return paints.count() > 0; }, 5000));
        panel->hide();
    }
    Theme::instance().setReduceMotion(true);
}

// A row that comes in fades in over many frames, and one that leaves fades
// out, yet their texts are shaped once, when the new row is first drawn, and
// each line is drawn once for its fade: the frames fade that drawing, and the
// rows that stay shape nothing. Each frame paints the fading rows, not the
// others (they paint at most as they move to their new places).
TEST_F(PortsPanelTest, RowsComingAndGoingShapeTheirTextsOnce)
{
    PortRow arriving = devRow(6100, {8123});
    arriving.name = QStringLiteral("python3 -m http.server with a name long enough to be cut");
    arriving.framework = QStringLiteral("Python");
    arriving.project = QStringLiteral("a project folder with a long name of its own");
    arriving.owner = QStringLiteral("Claude Code");
    // The figures of the row it replaces: the column totals stay as they are.
    arriving.cpuPercent = 0.3;
    arriving.memoryBytes = 64ull << 20;
    arriving.flags = {RowFlag::idle};
    const QList<PortRow> all = portsTabRows();
    for (const bool motion : {true, false}) {
        SCOPED_TRACE(motion ? "motion on" : "motion off");
        Theme::instance().setReduceMotion(true);
        ports.monitor->setRows(all);
        show();
        ASSERT_TRUE(settled());
        Theme::instance().setReduceMotion(!motion);
        QTest::qWait(200);

        // What drawing the arriving row once costs: a line of the same width
        // drawn still.
        const int lineWidth = tab->rowView(4242)->processLine()->width();
        quint64 once = 0;
        {
            PortRowView still(*ports.monitor, &ports.settings, arriving);
            still.resize(lineWidth, still.sizeHint().height());
            QImage image(still.size(), QImage::Format_ARGB32_Premultiplied);
            const quint64 before = ShapedText::shapings();
            still.render(&image);
            once = ShapedText::shapings() - before;
        }
        ASSERT_GE(once, 6u) << "ports, name, pills, figures, detail and owner";

        QList<PortRow> changed = all;
        changed.removeIf([](const PortRow& row) { return row.pid == 4300; });
        changed.append(arriving);
        const PortProcessLine* leavingLine = tab->rowView(4300)->processLine();
        PaintCounter paints(panel.get());
        const quint64 before = ShapedText::shapings();
        ports.monitor->setRows(changed);
        ASSERT_TRUE(settled());
        QTest::qWait(200);

        PortRowView* arrived = tab->rowView(6100);
        ASSERT_NE(arrived, nullptr);
        // Every frame repaints the column where the fading rows stand.
        const int frames = paints.paintsOf(tab->scrollArea()->widget());
        EXPECT_GE(frames, motion ? 5 : 1);
        // The arriving line is drawn for its fade and once more at rest (or
        // once, taking the place of the one that left, without motion); the
        // leaving one at most twice as well, however many frames it fades.
        EXPECT_GE(paints.paintsOf(arrived->processLine()), 1);
        EXPECT_LE(paints.paintsOf(arrived->processLine()), 2) << "over " << frames << " frames";
        if (motion) {
            EXPECT_LE(paints.paintsOf(leavingLine), 2) << "over " << frames << " frames";
        }
        // A view taken over from a row that left may still hold some of
        // the texts shaped.
        EXPECT_LE(ShapedText::shapings() - before, once) << "over " << frames << " frames";
        EXPECT_GE(ShapedText::shapings() - before, 1u);
        for (PortRowView* view : tab->findChildren<PortRowView*>()) {
            if (view != arrived && view->row().pid != 4300) {
                EXPECT_LE(paints.paintsOf(view->processLine()), 2) << view->row().pid;
            }
        }
        panel->hide();
        ports.monitor->setRows({});
    }
    Theme::instance().setReduceMotion(true);
}

// A dev server restarted on its port: a new process stands where the old one
// stood. Without motion the old process's view takes the new one in place
// (nothing is built, shown or laid out anew, and only that row repaints);
// what the old process had open on it (its menu) goes with it, and what it
// shows and says is the new process's. With motion the old one fades out and
// the new one fades in on a view of its own.
TEST_F(PortsPanelTest, AProcessReplacedInPlaceTakesTheViewOfTheOneThatLeft)
{
    const QList<PortRow> all = portsTabRows();
    // The server on the first row started again, as a new process.
    auto restarted = [&](qint32 pid, const QString& name) {
        QList<PortRow> rows = all;
        rows[0].pid = pid;
        rows[0].startSec = *rows[0].startSec + pid;
        rows[0].name = name;
        return rows;
    };
    for (const bool motion : {false, true}) {
        SCOPED_TRACE(motion ? "motion on" : "motion off");
        Theme::instance().setReduceMotion(!motion);
        ports.monitor->setRows(all);
        show();
        ASSERT_TRUE(settled());
        PortRowView* first = tab->rowView(4242);
        ASSERT_NE(first, nullptr);
        PortProcessLine* line = first->processLine();
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(20, 10), line->mapToGlobal(QPoint(20, 10)));
        QApplication::sendEvent(line, &menuEvent);
        QPointer<QMenu> menu = line->findChild<QMenu*>();
        ASSERT_NE(menu, nullptr);

        // Its menu goes with the process it was opened for.
        ports.monitor->setRows(restarted(4243, QStringLiteral("vite-restarted")));
        PortRowView* second = tab->rowView(4243);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->row().pid, 4243);
        EXPECT_EQ(second == first, !motion);
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isNull() || !menu->isVisible(); }, 10000));
        ASSERT_TRUE(settled());
        QTest::qWait(200);

        // Again, counting what is laid out and painted.
        PaintCounter paints(panel.get());
        ports.monitor->setRows(restarted(4244, QStringLiteral("vite-again")));
        PortRowView* third = tab->rowView(4244);
        ASSERT_NE(third, nullptr);
        ASSERT_TRUE(settled());
        QTest::qWait(200);
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(third->processLine());
        ASSERT_NE(spoken, nullptr);
        EXPECT_TRUE(spoken->text(QAccessible::Name).startsWith(QStringLiteral("vite-again, Vite, ports 5173, 5174")))
            << spoken->text(QAccessible::Name).toStdString();
        EXPECT_TRUE(third->probes().isEmpty());
        EXPECT_GE(paints.paintsOf(third->processLine()), motion ? 2 : 1);
        if (motion) {
            EXPECT_NE(third, second);
        } else {
            EXPECT_EQ(third, second);
            EXPECT_EQ(paints.layoutRequests(), 0);
            for (PortRowView* view : tab->findChildren<PortRowView*>()) {
                if (view != third) {
                    EXPECT_EQ(paints.paintsOf(view->processLine()), 0) << view->row().pid;
                }
            }
        }
        EXPECT_EQ(listedPids(), (QList<qint32> {900, 950, 4244, 4300, 5100}));
        panel->hide();
        ports.monitor->setRows({});
    }
    Theme::instance().setReduceMotion(true);
}
