/*
 * Tests a port's row from its texts and painting up to stopping real processes. The plain tests
 * build a PortRowView over a fake monitor and feed it made-up rows through setRow(). The live
 * tests spawn a Python server, find it with the real pipeline and publish its row to a panel, then
 * hover and click as a user would. Probes, signals and group lookups finish later, so their
 * outcomes are polled with eventually(). The URL opener is shared by all row views, so the tests
 * that replace it put back one that does nothing.
 */
#include "UI/ports/PortRowView.h"

#include "Support/MenuLook.h"
#include "Support/PanelFakes.h"
#include "Support/PortRowFixtures.h"
#include "Support/PortsPipeline.h"
#include "Support/PortsTabMonitor.h"
#include "Support/SpawnedGroup.h"
#include "UI/panel/CleanupOverlay.h"
#include "UI/kit/KitButton.h"
#include "UI/ports/LeftoverPill.h"
#include "UI/kit/MiniSpinner.h"
#include "UI/kit/OverlayButtons.h"
#include "UI/kit/PanelButton.h"
#include "UI/panel/PanelView.h"
#include "UI/ports/PortsHeaderView.h"
#include "UI/ports/PortsPanel.h"
#include "UI/kit/Theme.h"
#include "UI/panel/PanelTabs.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// Flattens a menu to its texts, with a dash for a separator, so that order and grouping can be
// compared as one list.
QStringList actionTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions())
        texts.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    return texts;
}

} // namespace

TEST(PortRowViewTest, TextsFollowTheRowsGroupFiguresAndFlags)
{
    Theme::instance().setReduceMotion(true);
    PortsTabMonitor ports;
    PortRow row = devRow(4242, {3000, 5173});
    row.project = QStringLiteral("shop");
    row.gitBranch = QStringLiteral("main");
    row.cwd = ports.home.path() + QStringLiteral("/shop");
    row.cpuPercent = 0.3;
    // Zero bytes is a known figure and reads "0 kB"; the missing value further down reads as a
    // dash.
    row.memoryBytes = 0;
    row.flags = {RowFlag::idle, RowFlag::parentExited};
    PortRowView view(*ports.monitor, &ports.settings, row);
    EXPECT_EQ(view.detail(), QStringLiteral("shop · main"));
    EXPECT_EQ(view.accessibilityLabel(),
        QStringLiteral("node, ports 3000, 5173, shop · main, orphan, idle, CPU 0.3%, RAM 0 kB"));
    // The tooltip spells the flags out in words, while the accessible label uses the short
    // "orphan" and "idle". Of the two ports, the first is the one a click opens.
    EXPECT_EQ(view.tooltip(),
        QStringLiteral("node\nPID 4242\nparent process exited, no connections, no CPU\n"
                       "Click to open http://localhost:3000"));

    // Outside the dev group: the folder, never the project; no click port.
    row.group = ProcessGroup::system;
    // From 0.3 and 12.6 the label makes "0.3%" and "13%": the small figure keeps its decimal, the
    // larger one is rounded.
    row.cpuPercent = 12.6;
    row.memoryBytes = std::nullopt;
    row.flags = {};
    row.ports = {};
    view.setRow(row);
    EXPECT_EQ(view.detail(), QStringLiteral("~/shop"));
    EXPECT_EQ(view.clickPort(), std::nullopt);
    EXPECT_EQ(view.accessibilityLabel(), QStringLiteral("node, ports , ~/shop, CPU 13%, RAM —"));
    {
        // In Vietnamese: its decimal comma, spoken and in the line.
        const QLocale before;
        // The default locale belongs to the whole process, so the guard puts it back when the
        // block ends, before the later checks and tests read it.
        const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
        QLocale::setDefault(QLocale(QLocale::Vietnamese, QLocale::Vietnam));
        row.cpuPercent = 2.5;
        view.setRow(row);
        EXPECT_EQ(view.accessibilityLabel(), QStringLiteral("node, ports , ~/shop, CPU 2,5%, RAM —"));
        // Large enough to need a group separator, which in Vietnamese is a dot: 1234 becomes
        // "1.234%".
        row.cpuPercent = 1234;
        view.setRow(row);
        EXPECT_EQ(view.accessibilityLabel(), QStringLiteral("node, ports , ~/shop, CPU 1.234%, RAM —"));
        row.cpuPercent = 12.6;
        view.setRow(row);
    }
    // A root folder says nothing about the process, so the detail falls back to the command line.
    row.cwd = QStringLiteral("/");
    row.commandLine = QStringLiteral("node server.js");
    view.setRow(row);
    EXPECT_EQ(view.detail(), QStringLiteral("node server.js"));

    const LeftoverTag idle {false, QStringLiteral("no connections, no CPU")};
    // The two times are in seconds: 2 * 3600 + 5 * 60 = 7500 seconds apart gives "2h 5m".
    EXPECT_EQ(LeftoverPill::text(idle, 1000, 1000 + 2 * 3600 + 5 * 60), QStringLiteral("idle 2h 5m"));
    // A start later than the current time, as after a clock change, counts as zero instead of
    // going negative.
    EXPECT_EQ(LeftoverPill::text(idle, 5000, 1000), QStringLiteral("idle 0s"));
    // The first field marks an orphan, whose pill carries no duration although 4000 seconds lie
    // between the two times.
    EXPECT_EQ(LeftoverPill::text({true, QString()}, 1000, 5000), QStringLiteral("orphan"));

    // The menu: stops, ports, Copy PID; a folder of "/" adds nothing after it.
    row.ports = {3000};
    view.setRow(row);
    // Made without a parent, so the test owns the menu and must delete it.
    std::unique_ptr<QMenu> menu(view.makeContextMenu(nullptr));
    EXPECT_EQ(actionTexts(menu.get()),
        (QStringList {QStringLiteral("Stop (SIGTERM)"), QStringLiteral("Force Kill (SIGKILL)"),
            QStringLiteral("Stop the whole process group"), QStringLiteral("—"), QStringLiteral("Open localhost:3000"),
            QStringLiteral("Copy PID")}));
    // Relies on Copy PID being the last entry, as the list above has just confirmed.
    menu->actions().last()->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("4242"));
    // Another user's process offers no stop.
    row.isKillable = false;
    view.setRow(row);
    menu.reset(view.makeContextMenu(nullptr));
    EXPECT_EQ(
        actionTexts(menu.get()), (QStringList {QStringLiteral("Open localhost:3000"), QStringLiteral("Copy PID")}));
    EXPECT_FALSE(view.killControl()->isEnabled());
}

// A real web server started by the test: listed through lsof, probed on
// hover, stopped from its row.
class PortRowViewLiveTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    // Brings up the server, then the panel that shows it; fixtures derived from this one pass
    // their own command line. A fatal assertion in here returns from start() only, but as SetUp()
    // calls it, the test body is then skipped.
    void start(const QStringList& argv = {})
    {
        Theme::instance().setReduceMotion(true);
        ASSERT_TRUE(site.isValid());
        // A title with a direction override and a control character in it.
        QFile index(site.filePath(QStringLiteral("index.html")));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write(QStringLiteral("<html><title>Shop \u202Edev\u0007 server</title></html>").toUtf8());
        index.close();
        // Port 0 lets the system choose a free port, so runs don't collide. The tests therefore
        // find the server by its PID and read the port from its row.
        server = std::make_unique<SpawnedGroup>(argv.isEmpty()
                ? QStringList {QStringLiteral("/usr/bin/python3"), QStringLiteral("-m"), QStringLiteral("http.server"),
                    QStringLiteral("0"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                    QStringLiteral("--directory"), site.path()}
                : argv);
        ASSERT_TRUE(server->started());
        // Waits until the pipeline sees the listening port, since a started process has not
        // necessarily bound it yet.
        ASSERT_TRUE(eventually([&] { return row().has_value(); }, 10000)) << "the server never listened";
        // Records the addresses instead of opening a browser.
        PortRowView::urlOpener = [this](const QUrl& url) { opened.append(url); };
        panel = std::make_unique<PanelView>(&shell, true);
        tab = PanelTabs::installPorts(*panel, *ports.monitor, &ports.settings);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    }
    void TearDown() override
    {
        // The opener set in start() captures this fixture and would outlive it, so one without
        // captures takes its place.
        PortRowView::urlOpener = [](const QUrl&) {};
    }

    // The server's row as a full refresh builds it.
    std::optional<PortRow> row()
    {
        // The result holds either the rows or something else; anything but rows counts as "not
        // found", which lets callers simply poll again.
        const auto result = pipeline.refresh();
        if (const auto* rows = std::get_if<QList<PortRow>>(&result)) {
            for (const PortRow& r : *rows) {
                if (r.pid == server->pid())
                    return r;
            }
        }
        return std::nullopt;
    }

    // Publishes the live rows again, as the monitor's next pass would.
    void republish()
    {
        QList<PortRow> rows;
        // Once the server is gone there is no row to add and an empty list is published, which is
        // how a stopped server leaves the panel.
        if (std::optional<PortRow> live = row()) {
            // Overrides the group the pipeline found, so a test can show the same server as a
            // system process.
            live->group = group;
            rows.append(*live);
        }
        ports.monitor->setRows(rows);
    }

    // Members are destroyed in reverse order: the panel goes before the shell and the monitor it
    // uses, and the server before the folder it serves. Keep that in mind when reordering.
    QTemporaryDir site;
    std::unique_ptr<SpawnedGroup> server;
    PortsPipeline pipeline;
    PortsTabMonitor ports {std::chrono::milliseconds(400)};
    FakePanelMonitor shell;
    std::unique_ptr<PanelView> panel;
    // Comes from installPorts() and is not deleted here.
    PortsPanel* tab = nullptr;
    // Read by republish(), so a test must set it before publishing.
    ProcessGroup group = ProcessGroup::dev;
    QList<QUrl> opened;
};

// A row whose figures alone change repaints its figures only, and what that
// partial paint draws is what a whole paint of the new row draws; a paint of
// any other part still draws that part.
TEST(PortRowViewTest, APartialPaintDrawsWhatAWholePaintDraws)
{
    Theme::instance().setReduceMotion(true);
    PortsTabMonitor ports;
    PortRow row = devRow(4242, {3000, 5173});
    row.project = QStringLiteral("shop");
    row.cwd = ports.home.path() + QStringLiteral("/shop");
    row.cpuPercent = 0.3;
    row.memoryBytes = 1 << 20;
    row.flags = {RowFlag::idle};
    PortRowView view(*ports.monitor, &ports.settings, row);
    PortProcessLine* line = view.processLine();
    // The line has no layout or window here, so it gets a fixed width and the height that goes
    // with it.
    line->resize(420, line->heightForWidth(420));
    // As the window does: the region is cleared, then the line paints in it.
    auto paint = [line](QImage& image, const QRegion& region) {
        QPainter clear(&image);
        for (const QRect& rect : region)
            clear.fillRect(rect, Qt::white);
        // An image takes one painter at a time, so this one has to end before render() starts its
        // own.
        clear.end();
        // The offset equals the region's top left corner, so the pixels land where they are in the
        // widget. DrawChildren alone leaves out the window background, which keeps the white just
        // filled in.
        line->render(&image, region.boundingRect().topLeft(), region, QWidget::DrawChildren);
    };
    auto blank = [line] {
        QImage image(line->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        return image;
    };
    // This image keeps the old row's pixels and is later repainted in the figures' area only.
    QImage partial = blank();
    paint(partial, QRegion(line->rect()));
    const QImage before = partial;

    row.cpuPercent = 42.0;
    row.memoryBytes = 300 << 20;
    view.setRow(row);
    // Rounded outwards to whole pixels and widened by one more on each side, so the edges of the
    // digits fall inside.
    const QRect figures = line->figuresRect().toAlignedRect().adjusted(-1, -1, 1, 1);
    QImage whole = blank();
    paint(whole, QRegion(line->rect()));
    // If both rows looked the same, the comparison below would hold without proving anything.
    ASSERT_NE(whole, before); // the figures changed
    paint(partial, QRegion(figures));
    // Outside the figures the partial image still shows the old row, so equality proves both that
    // the figures were redrawn and that nothing else needed to be.
    EXPECT_EQ(partial, whole);


    // The ports, the name and the detail line, each painted alone.
    for (const QRect& part : {QRect(0, 0, 60, line->height()), QRect(80, 0, 100, 20),
             QRect(80, line->height() - 18, 200, 18)}) {
        SCOPED_TRACE(QStringLiteral("%1,%2 %3x%4").arg(part.x()).arg(part.y()).arg(part.width()).arg(part.height()).toStdString());
        QImage alone = blank();
        paint(alone, QRegion(part));
        EXPECT_EQ(alone.copy(part), whole.copy(part));
        // Matching the whole paint is not enough, as two empty areas match too; the part must have
        // drawn something.
        EXPECT_NE(alone.copy(part), blank().copy(part));
    }
}

TEST_F(PortRowViewLiveTest, HoverProbesTheServerAndItsStopButtonEndsIt)
{
    republish();
    PortRowView* view = tab->rowView(server->pid());
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->row().ports.size(), 1);
    const qint64 port = view->row().ports.first();

    view->setHovering(true);
    // Hovering starts the probe, and its answer is stored under the port it was sent to.
    ASSERT_TRUE(eventually([&] { return view->probes().contains(port); }));
    const ProbeResult probe = view->probes().value(port);
    EXPECT_EQ(probe.status, 200);
    // Shown without the override and the bell.
    EXPECT_EQ(probe.title, QStringLiteral("Shop dev server"));
    auto* open = qobject_cast<KitButton*>(view->openControl());
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->accessibleName(), QStringLiteral("Open http://localhost:%1\n200 · Shop dev server").arg(port));
    // A click on the row opens the port that answered.
    QTest::mouseClick(view->processLine(), Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(opened, (QList<QUrl> {QUrl(QStringLiteral("http://localhost:%1").arg(port))}));

    QTest::mouseClick(view->killControl(), Qt::LeftButton);
    // The monitor marks the row at once: a spinner in place of the button.
    EXPECT_NE(qobject_cast<MiniSpinner*>(view->killControl()), nullptr);
    // Waits for the process to end and for the monitor to drop its mark on the row; the republish
    // then finds no server, so the row must be gone.
    ASSERT_TRUE(eventually([&] { return !isAlive(server->pid()) && !ports.monitor->killState(view->row()); }));
    republish();
    EXPECT_EQ(tab->rowView(server->pid()), nullptr);
}

TEST_F(PortRowViewLiveTest, ASystemRowAsksBeforeItsStop)
{
    // Set before republish(), which stamps the group on the row.
    group = ProcessGroup::system;
    tab->toggle(ProcessGroup::system);
    republish();
    PortRowView* view = tab->rowView(server->pid());
    ASSERT_NE(view, nullptr);
    QTest::mouseClick(view->killControl(), Qt::LeftButton);
    ASSERT_TRUE(panel->confirmation().has_value());
    EXPECT_EQ(panel->confirmation()->title, QStringLiteral("Send SIGTERM to python3 (PID %1)?").arg(server->pid()));
    // The question alone sends no signal.
    EXPECT_TRUE(isAlive(server->pid()));
    // Copied before the dismissal, which clears the panel's own; the action is then run by hand in
    // place of a click on the confirm button.
    const Confirmation confirmation = *panel->confirmation();
    panel->dismissConfirmation();
    confirmation.action();
    ASSERT_TRUE(eventually([&] { return !isAlive(server->pid()); }));
}

// A server on two ports whose page title holds an "&": the Open menu lists
// both ports with the title as written, the "&" marking no shortcut.
class PortRowViewTwoPortsTest : public PortRowViewLiveTest {
protected:
    void SetUp() override
    {
        // One process binds two servers to free ports: the second is served from a daemon thread,
        // the first from the main thread. Both sockets are bound before either server answers, and
        // the silenced log keeps requests out of the test output.
        start({QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
            QStringLiteral("import http.server, threading\n"
                           "class H(http.server.BaseHTTPRequestHandler):\n"
                           "    def do_GET(self):\n"
                           "        body = b'<html><title>Q&A board</title></html>'\n"
                           "        self.send_response(200)\n"
                           "        self.send_header('Content-Type', 'text/html')\n"
                           "        self.send_header('Content-Length', str(len(body)))\n"
                           "        self.end_headers()\n"
                           "        self.wfile.write(body)\n"
                           "    def log_message(self, *a): pass\n"
                           "servers = [http.server.ThreadingHTTPServer(('127.0.0.1', 0), H) for _ in range(2)]\n"
                           "for s in servers[1:]: threading.Thread(target=s.serve_forever, daemon=True).start()\n"
                           "servers[0].serve_forever()\n")});
    }
};

TEST_F(PortRowViewTwoPortsTest, PageTitlesInTheOpenMenuShowTheirAmpersand)
{
    // The fixture waits for the row alone, and a listing taken between the two binds would show
    // one port, so both are awaited here.
    ASSERT_TRUE(eventually([&] {
        const std::optional<PortRow> live = row();
        return live && live->ports.size() == 2;
    }, 10000));
    republish();
    PortRowView* view = tab->rowView(server->pid());
    ASSERT_NE(view, nullptr);
    view->setHovering(true);
    ASSERT_TRUE(eventually([&] {
        republish();
        // Looked up again after each republish, as the earlier pointer need not be the current
        // row's view. The menu is fetched after the loop, from the last view found, once both
        // ports have been probed.
        view = tab->rowView(server->pid());
        return view && view->probes().size() == 2;
    }));
    QMenu* menu = view->openControl()->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    // Compares the ending only, since the port numbers differ from run to run.
    for (QAction* action : actions) {
        // "&&" draws one "&"; a lone "&" would underline the next letter.
        EXPECT_TRUE(action->text().endsWith(QStringLiteral("Q&&A board"))) << action->text().toStdString();
    }
}

// A listener that shrugs off SIGTERM, in a process group of its own.
class PortRowViewStubbornTest : public PortRowViewLiveTest {
protected:
    void SetUp() override
    {
        // The signal is ignored before the socket is bound, so a server whose port is visible is
        // sure to outlive SIGTERM. The sleep also limits its life to a minute should a test leave
        // it running.
        start({QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
            QStringLiteral("import signal, socket, time\n"
                           "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                           "s = socket.socket()\n"
                           "s.bind(('127.0.0.1', 0))\n"
                           "s.listen()\n"
                           "time.sleep(60)\n")});
    }
};

TEST_F(PortRowViewStubbornTest, OutlivingSigtermOffersForceAndTheGroupStopIsConfirmed)
{
    republish();
    PortRowView* view = tab->rowView(server->pid());
    ASSERT_NE(view, nullptr);

    // The whole group: always asked first, naming its members.
    view->stopGroup();
    // The members have to be looked up before they can be named, so the question doesn't come at
    // once.
    ASSERT_TRUE(eventually([&] { return panel->confirmation().has_value(); }));
    EXPECT_EQ(panel->confirmation()->title, QStringLiteral("Send SIGTERM to the process group of python3?"));
    EXPECT_EQ(
        panel->confirmation()->message, QStringLiteral("Will stop 1 process: python3 (%1).").arg(server->pid()));
    // Dismissed without running its action, so the server gets no signal from the group stop.
    panel->dismissConfirmation();

    // Neither forced nor for the group: a plain stop sent straight from the view, without a
    // question.
    view->perform(false, false);
    // The ignored SIGTERM leaves the process running, and the monitor then reports that force is
    // needed.
    ASSERT_TRUE(eventually([&] {
        const auto state = ports.monitor->killState(view->row());
        return state && state->kind == KillState::Kind::NeedsForce;
    }));
    // Force, not Stop, for assistive technology too.
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(view->processLine());
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->actionInterface()->actionNames().last(), QStringLiteral("Force"));
    EXPECT_FALSE(a11y->actionInterface()->actionNames().contains(QStringLiteral("Stop (SIGTERM)")));
    // Force stands in place of the numbers, hovered or not.
    EXPECT_FALSE(view->isHovering());
    EXPECT_TRUE(view->controlsShown());
    auto* force = qobject_cast<QAbstractButton*>(view->killControl());
    ASSERT_NE(force, nullptr);
    EXPECT_EQ(force->text(), QStringLiteral("Force"));
    QTest::mouseClick(force, Qt::LeftButton);
    // This process ignores SIGTERM, so its end shows that the button sent a stronger signal.
    ASSERT_TRUE(eventually([&] { return !isAlive(server->pid()); }));
}

TEST(PortRowViewGroupTest, AnUnsafeGroupIsRefusedOnTheRow)
{
    Theme::instance().setReduceMotion(true);
    PortsTabMonitor ports;
    // The test's own process group is this application's group.
    PortRow row = devRow(qint32(::getpid()));
    PortRowView view(*ports.monitor, &ports.settings, row);
    std::optional<PendingKill> asked;
    // Stands in for the panel; a refusal must not get as far as this call.
    view.requestConfirmation = [&](const PendingKill& pending) { asked = pending; };
    view.stopGroup();
    // The refusal arrives later and shows up as text in the row's accessible label.
    ASSERT_TRUE(eventually([&] { return view.accessibilityLabel().contains(QStringLiteral("not safe to stop")); }));
    EXPECT_FALSE(asked.has_value());
    // The red line goes with a click, which opens nothing.
    QList<QUrl> opened;
    PortRowView::urlOpener = [&](const QUrl& url) { opened.append(url); };
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    QApplication::processEvents();
    ASSERT_NE(view.errorLine(), nullptr);
    QTest::mouseClick(view.errorLine(), Qt::LeftButton);
    EXPECT_FALSE(view.accessibilityLabel().contains(QStringLiteral("not safe to stop")));
    EXPECT_TRUE(opened.isEmpty());
    // The opener above refers to a local list, so it must not stay in place after the test
    // returns.
    PortRowView::urlOpener = [](const QUrl&) {};
}

TEST_F(PortRowViewLiveTest, CleanUpFromTheHeaderStopsTheChosenLeftovers)
{
    // Builds the cleanup overlay over this fixture's monitor; other overlays get no widget.
    panel->setOverlayFactory([this](PanelView& view, PanelView::Overlay overlay) -> QWidget* {
        return overlay == PanelView::Overlay::cleanup ? CleanupOverlay::forPanel(view, *ports.monitor) : nullptr;
    });
    std::optional<PortRow> live = row();
    ASSERT_TRUE(live.has_value());
    // Set by hand, so the header sees an orphan without the server having to lose its parent
    // process.
    live->flags = {RowFlag::parentExited};
    ports.monitor->setRows({*live});
    ASSERT_TRUE(tab->header()->isUrgent());
    QTest::mouseClick(tab->header()->cleanupButton(), Qt::LeftButton);
    auto* overlay = qobject_cast<CleanupOverlay*>(panel->overlayView());
    ASSERT_NE(overlay, nullptr);
    // The leftover is chosen from the start, so confirming without touching the list stops it.
    EXPECT_EQ(overlay->selected(), (QSet<qint32> {server->pid()}));
    QTest::mouseClick(overlay->buttons()->confirmButton(), Qt::LeftButton);
    // The overlay closes on the click itself; the process may take longer to end.
    EXPECT_EQ(panel->overlay(), PanelView::Overlay::none);
    ASSERT_TRUE(eventually([&] { return !isAlive(server->pid()); }));
}

// The row's menus (its context menu and the menu of its ports) are drawn in
// the appearance in effect, dark or light.
TEST(PortRowViewTest, MenusFollowTheAppearance)
{
    Theme::instance().setReduceMotion(true);
    PortsTabMonitor ports;
    for (const ColorScheme scheme : {ColorScheme::dark, ColorScheme::light}) {
        SCOPED_TRACE(scheme == ColorScheme::dark ? "dark" : "light");
        Theme::instance().setUserScheme(scheme);
        // Built anew for each scheme, with two ports so that the open control carries a menu.
        PortRowView view(*ports.monitor, &ports.settings, devRow(4243, {3000, 5173}));
        std::unique_ptr<QMenu> menu(view.makeContextMenu(nullptr));
        EXPECT_EQ(menuLook(menu.get()), scheme);
        QWidget* open = view.openControl();
        ASSERT_NE(open, nullptr);
        QMenu* portsMenu = open->findChild<QMenu*>();
        ASSERT_NE(portsMenu, nullptr);
        // Emitted by hand, as Qt does just before a menu opens, so whatever is prepared at that
        // moment happens without a popup on screen.
        Q_EMIT portsMenu->aboutToShow();
        EXPECT_EQ(menuLook(portsMenu), scheme);
    }
    // Withdraws the user's choice, since the theme is shared with the tests that follow.
    Theme::instance().setUserScheme(std::nullopt);
}

// The keyboard's way to the row's commands: its menu opens with the Menu key
// or Shift+F10 on the line (or one of its buttons) with every entry, Force
// Kill and the process group's stop among them, the first entry current; the
// Stop button is named by what it does, not by a click the keyboard has not.
TEST(PortRowViewTest, TheMenuOpensFromTheKeyboardWithAllItsEntries)
{
    Theme::instance().setReduceMotion(true);
    PortsTabMonitor ports;
    PortRowView view(*ports.monitor, &ports.settings, devRow(4243, {3000}));
    view.resize(400, view.sizeHint().height());
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QWidget* stop = view.killControl();
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->accessibleName(), QStringLiteral("Stop (SIGTERM)"));
    EXPECT_FALSE(stop->accessibleDescription().contains(QStringLiteral("Alt")));
    // A reference menu that isn't shown; the menus opened by key must list the same entries.
    std::unique_ptr<QMenu> all(view.makeContextMenu(nullptr));
    for (QWidget* on : {static_cast<QWidget*>(view.processLine()), stop}) {
        // Carries the keyboard as its reason, which is how Qt reports the Menu key, and is sent
        // straight to the widget.
        QContextMenuEvent ask(QContextMenuEvent::Keyboard, QPoint(4, 4), on->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(on, &ask);
        QMenu* menu = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // The menu is looked for under the line even when the button got the event, and it
                // must be visible, as hidden ones such as the ports menu may be there too.
                for (QMenu* m : view.processLine()->findChildren<QMenu*>())
                    menu = m->isVisible() ? m : menu;
                return menu != nullptr;
            },
            5000));
        EXPECT_EQ(actionTexts(menu), actionTexts(all.get()));
        EXPECT_TRUE(actionTexts(menu).contains(QStringLiteral("Force Kill (SIGKILL)")));
        EXPECT_TRUE(actionTexts(menu).contains(QStringLiteral("Stop the whole process group")));
        ASSERT_NE(menu->activeAction(), nullptr);
        EXPECT_EQ(menu->activeAction()->text(), actionTexts(all.get()).first());
        // Closed before the next round, whose search could otherwise pick up this menu.
        menu->close();
        QApplication::processEvents();
    }
}
