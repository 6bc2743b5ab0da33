#include "UI/agents/AgentsTab.h"

#include "Support/AgentsTabFixture.h"
#include "Support/AnimationClock.h"
#include "Support/PaintCounter.h"
#include "Support/SpawnedGroup.h"
#include "Support/UiKitRender.h"
#include "UI/agents/AgentGroupHeader.h"
#include "UI/agents/AgentRowView.h"
#include "UI/agents/AgentsHeader.h"
#include "UI/kit/ConfirmOverlay.h"
#include "UI/kit/OverlayButtons.h"
#include "UI/kit/StatusDot.h"
#include "UI/kit/PanelButton.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ViewTransition.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

// The Agents tab with animations running, as a desktop user has it: state
// changes arrive while the fades, slides and rolls of the last ones still run.

namespace {

// Lets the event loop run for `ms` so that animations advance part-way;
// nothing is asserted about how far they got.
void runFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The events the window system sends when the pointer arrives over `widget`
// at `pos` and moves there.
void pointerArrives(QWidget* widget, QPoint pos)
{
    const QPointF local(pos);
    const QPointF global = widget->mapToGlobal(local);
    QEnterEvent enter(local, local, global);
    QApplication::sendEvent(widget, &enter);
    QHoverEvent hover(QEvent::HoverEnter, local, global, QPointF(-1, -1));
    QApplication::sendEvent(widget, &hover);
    QHoverEvent move(QEvent::HoverMove, local, global, local);
    QApplication::sendEvent(widget, &move);
}

// Records every window other than `panel` that is shown.
class WindowWatch : public QObject {
public:
    explicit WindowWatch(QWidget* panel)
        : m_panel(panel)
    {
        qApp->installEventFilter(this);
    }
    ~WindowWatch() override { qApp->removeEventFilter(this); }
    QStringList shown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->isWindow() && widget != m_panel)
                shown.append(QStringLiteral("%1 %2×%3")
                        .arg(QString::fromLatin1(widget->metaObject()->className()))
                        .arg(widget->width())
                        .arg(widget->height()));
        }
        return false;
    }

private:
    QWidget* m_panel;
};

class AgentsTabMotionTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        Theme::instance().setReduceMotion(GetParam());
        Theme::instance().setUserScheme(ColorScheme::light);
    }
    void TearDown() override
    {
        Theme::instance().setUserScheme(std::nullopt);
        Theme::instance().setReduceMotion(true);
    }
};

AgentRow withStatus(AgentRow row, AgentStatus status)
{
    row.status = status;
    return row;
}

// The `i`th of a list of agents from pid `firstPid`: Claude Code and Codex
// in turn, in two projects, with their figures.
AgentRow listed(qint32 firstPid, int i, AgentStatus status, double cpuPercent, quint64 memoryMiB)
{
    AgentRow row = AgentsTabFixture::agent(firstPid + i, i % 2 ? AgentKind::codex : AgentKind::claude, status,
        i % 4 ? QStringLiteral("web") : QStringLiteral("billing"));
    row.cpuPercent = cpuPercent;
    row.memoryBytes = memoryMiB << 20;
    return row;
}

// Fourteen agents from pid `firstPid`, one in three in `status`, the rest idle.
QList<AgentRow> fourteen(qint32 firstPid, AgentStatus status)
{
    QList<AgentRow> agents;
    for (int i = 0; i < 14; ++i)
        agents.append(listed(firstPid, i, i % 3 ? AgentStatus::idle : status, 0.5 * i, 100 + i));
    return agents;
}

// Whether every transition of the tab has ended and its header rolls no more.
bool settled(AgentsTabFixture& f)
{
    const auto transitions = f.panel->findChildren<ViewTransition*>();
    return std::none_of(transitions.cbegin(), transitions.cend(),
               [](ViewTransition* transition) { return transition->isRunning(); })
        && !f.tab->header()->isRolling();
}

} // namespace

// An agent starts waiting, stops and starts again before the header's and the
// search row's fades are over: every fade is taken over where it is, and the
// program stays up.
TEST_P(AgentsTabMotionTest, WaitingStartsStopsAndStartsAgainWithinOneFade)
{
    AgentsTabFixture f;
    f.show();
    const AgentRow a = AgentsTabFixture::agent(5101, AgentKind::claude, AgentStatus::working, "billing");
    const AgentRow b = AgentsTabFixture::agent(5102, AgentKind::codex, AgentStatus::idle, "web");
    f.hold({a, b});
    for (int round = 0; round < 4; ++round) {
        f.hold({withStatus(a, AgentStatus::waiting), b});
        runFor(30);
        f.hold({a, b});
        runFor(30);
        f.hold({withStatus(a, AgentStatus::waiting), b});
        runFor(30);
    }
    EXPECT_EQ(f.tab->header()->lineText(), QStringLiteral("1 agent waiting for you"));
    // Everything settles: no view is left drawn through a transition.
    ASSERT_TRUE(eventually([&] {
        for (QWidget* w : f.panel->findChildren<QWidget*>()) {
            if (w->graphicsEffect() && w->isVisible())
                return false;
        }
        return true;
    }));
    EXPECT_EQ(f.tab->rowView(a.member())->role(), AgentRole::lead);
    EXPECT_FALSE(f.tab->showsSearch());
}

// A refresh that changes the lead agent (and the header's look) shows no
// window of its own: a part shown before it has its parent would be mapped as
// a short-lived top-level window and take the focus from the panel.
TEST_P(AgentsTabMotionTest, NoOtherWindowAppearsWhileTheLeadAgentChanges)
{
    AgentsTabFixture f;
    f.show();
    WindowWatch watch(f.panel.get());
    const AgentRow a = AgentsTabFixture::agent(5201, AgentKind::claude, AgentStatus::working, "billing");
    const AgentRow b = AgentsTabFixture::agent(5202, AgentKind::codex, AgentStatus::working, "web");
    const AgentRow c = AgentsTabFixture::agent(5203, AgentKind::gemini, AgentStatus::idle, "docs");
    f.hold({a, b, c});
    f.hold({withStatus(a, AgentStatus::waiting), b, c});
    f.hold({withStatus(a, AgentStatus::waiting), withStatus(b, AgentStatus::waiting), c}, {30, 300});
    f.hold({a, withStatus(b, AgentStatus::waiting), c});
    f.hold({a, b});
    runFor(50);
    EXPECT_EQ(watch.shown, QStringList {});
    QStringList visible;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w != f.panel.get())
            visible.append(QString::fromLatin1(w->metaObject()->className()));
    }
    EXPECT_EQ(visible, QStringList {});
}

// Rows come and go, an agent moves to the top, an overlay opens and closes,
// all within the animations' time; the list ends as the plan says, with no
// leaving row left behind and nothing drawn through an effect.
TEST_P(AgentsTabMotionTest, RowsComeAndGoAndOverlaysOpenAndCloseWhileAnimating)
{
    AgentsTabFixture f;
    f.show();
    QList<AgentRow> rows;
    for (int i = 0; i < 6; ++i)
        rows.append(AgentsTabFixture::agent(5301 + i, AgentKind::claude,
            i % 2 ? AgentStatus::working : AgentStatus::idle, QStringLiteral("p%1").arg(i)));
    f.hold(rows);
    runFor(40);
    // One leaves, one joins, one starts waiting and goes to the top.
    QList<AgentRow> next = rows.mid(1);
    next.append(AgentsTabFixture::agent(5399, AgentKind::codex, AgentStatus::working, "new"));
    next[2].status = AgentStatus::waiting;
    f.hold(next);
    runFor(40);
    // A stop asked for and cancelled before its overlay finished fading in.
    AgentRowView* row = f.tab->rowView(next[0].member());
    ASSERT_NE(row, nullptr);
    row->askToStop();
    QApplication::processEvents();
    auto* overlay = qobject_cast<ConfirmOverlay*>(f.panel->overlayView());
    ASSERT_NE(overlay, nullptr);
    runFor(30);
    overlay->buttons()->cancelButton()->click();
    // Back to the first list while the moves still run.
    f.hold(rows);
    ASSERT_TRUE(eventually([&] {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QWidget* w : f.panel->findChildren<QWidget*>()) {
            if (w->graphicsEffect() && w->isVisible())
                return false;
        }
        return f.panel->overlayView() == nullptr;
    }));
    EXPECT_EQ(f.panel->findChildren<ConfirmOverlay*>().size(), 0);
    // The list holds exactly the plan's entries; the views that left are gone.
    ASSERT_TRUE(eventually([&] {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return f.tab->findChildren<AgentRowView*>().size() == rows.size();
    }));
    QList<qint32> shown;
    for (QWidget* view : f.tab->listViews()) {
        if (auto* agentRow = qobject_cast<AgentRowView*>(view)) {
            shown.append(agentRow->agent().pid);
            EXPECT_TRUE(agentRow->isVisible());
        }
    }
    EXPECT_EQ(shown.size(), rows.size());
    saveToGallery(renderWidget(f.panel.get()),
        QStringLiteral("AgentsTab-after-motion-%1").arg(GetParam() ? "reduced" : "animated"));
}

// A row under a pointer that stands still loses its highlight and its buttons
// when a wheel scroll moves it away; the row now under the pointer is not
// marked until the pointer moves.
TEST_P(AgentsTabMotionTest, RowLosesItsHoverWhenTheListScrollsUnderAStillPointer)
{
    AgentsTabFixture f;
    f.show();
    QList<AgentRow> rows;
    for (int i = 0; i < 30; ++i)
        rows.append(AgentsTabFixture::agent(5401 + i, AgentKind::claude, AgentStatus::idle, QStringLiteral("p%1").arg(i)));
    f.hold(rows);
    runFor(20);
    AgentRowView* row = f.tab->rowView(rows[4].member());
    ASSERT_NE(row, nullptr);
    const QPoint inRow(row->width() / 3, row->height() / 2);
    pointerArrives(row, inRow);
    ASSERT_TRUE(eventually([&] { return row->isHovering(); }));
    ASSERT_TRUE(eventually([&] { return row->actions()->isVisible(); }));

    auto* scroll = f.tab->findChild<QScrollArea*>();
    QWidget* viewport = scroll->viewport();
    const QPointF at = viewport->mapFrom(f.panel.get(), row->mapTo(f.panel.get(), inRow));
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -360), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    ASSERT_TRUE(eventually([&] { return scroll->verticalScrollBar()->value() > row->height() * 2; }));
    EXPECT_TRUE(eventually([&] { return !row->isHovering(); }));
    EXPECT_TRUE(eventually([&] { return !row->actions()->isVisible() && row->resting()->isVisible(); }));
    for (AgentRowView* other : f.tab->findChildren<AgentRowView*>())
        EXPECT_FALSE(other->isHovering()) << other->agent().pid;
}

// Group headers are kept across refreshes that do not change them: the one
// under the pointer keeps its hover, and a click on it still folds the group.
TEST_P(AgentsTabMotionTest, GroupHeaderKeepsItsHoverAcrossRefreshes)
{
    AgentsTabFixture f;
    f.show();
    QList<AgentRow> rows;
    for (int i = 0; i < 14; ++i) {
        AgentRow row = AgentsTabFixture::agent(
            5501 + i, AgentKind::codex, AgentStatus::working, QStringLiteral("proj%1").arg(i % 3));
        row.cpuPercent = 10;
        rows.append(row);
    }
    f.hold(rows);
    runFor(20);
    QPointer<AgentGroupHeader> header;
    for (AgentGroupHeader* candidate : f.tab->findChildren<AgentGroupHeader*>()) {
        if (candidate->summary().project == QStringLiteral("proj1"))
            header = candidate;
    }
    ASSERT_NE(header, nullptr);
    pointerArrives(header, QPoint(header->width() / 2, header->height() / 2));
    ASSERT_TRUE(eventually([&] { return header->isHovering(); }));
    for (int pass = 0; pass < 3; ++pass) {
        for (AgentRow& row : rows)
            row.cpuPercent = 10 + pass;
        f.hold(rows);
        runFor(20);
        ASSERT_FALSE(header.isNull());
        EXPECT_TRUE(header->isHovering());
    }
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() / 2, header->height() / 2));
    QApplication::processEvents();
    EXPECT_TRUE(f.tab->collapsed().contains(QStringLiteral("proj1")));
    ASSERT_FALSE(header.isNull());
    EXPECT_TRUE(header->summary().isCollapsed);
}

// The header's count rolls to a new number where its words stay ("2 agents"
// to "3 agents"); where they change ("1 agent" to "2 agents") the line
// changes at once, so no frame reads "2 agent". The line of the other look
// slides in while fading; under Reduce Motion everything changes at once.
TEST_P(AgentsTabMotionTest, HeaderCountRollsAndTheOtherLineSlidesIn)
{
    const bool reduced = GetParam();
    AgentsTabFixture f;
    f.show();
    const AgentRow a = AgentsTabFixture::agent(5601, AgentKind::claude, AgentStatus::waiting, "one");
    const AgentRow b = AgentsTabFixture::agent(5602, AgentKind::codex, AgentStatus::waiting, "two");
    f.hold({a, withStatus(b, AgentStatus::idle)});
    ASSERT_TRUE(eventually([&] { return !ViewTransition::of(f.tab->header()->lineView())->isRunning(); }));
    f.hold({a, b});
    EXPECT_EQ(f.tab->header()->lineText(), QStringLiteral("2 agents waiting for you"));
    EXPECT_FALSE(f.tab->header()->isRolling());
    const AgentRow c = AgentsTabFixture::agent(5603, AgentKind::gemini, AgentStatus::waiting, "three");
    f.hold({a, b, c});
    EXPECT_EQ(f.tab->header()->lineText(), QStringLiteral("3 agents waiting for you"));
    EXPECT_EQ(f.tab->header()->isRolling(), !reduced);
    EXPECT_TRUE(eventually([&] { return !f.tab->header()->isRolling(); }));
    f.hold({a, withStatus(b, AgentStatus::idle), withStatus(c, AgentStatus::idle)});
    EXPECT_EQ(f.tab->header()->lineText(), QStringLiteral("1 agent waiting for you"));
    EXPECT_FALSE(f.tab->header()->isRolling());

    f.hold({withStatus(a, AgentStatus::idle), withStatus(b, AgentStatus::idle), withStatus(c, AgentStatus::idle)});
    EXPECT_EQ(f.tab->header()->lineText(), QStringLiteral("Nobody is waiting for you · 0 working"));
    ViewTransition* slide = ViewTransition::of(f.tab->header()->lineView());
    EXPECT_EQ(slide->isRunning(), !reduced);
    if (!reduced) {
        EXPECT_GT(slide->look().offset.y(), 0); // the calm line comes up from below
    }
    EXPECT_TRUE(eventually([&] { return !slide->isRunning() && slide->look().isPlain(); }));
    EXPECT_EQ(f.tab->header()->lineView()->graphicsEffect(), nullptr);
}

// A change of the list runs its parts together, while agents come, go,
// change state and change sections: new entries are drawn from its first
// frames while the others slide and the leaving ones fade, an entry that
// stays listed is never drawn fainter than before the change, and every
// entry ends drawn in full at its place.
TEST_P(AgentsTabMotionTest, EveryPartOfAChangeRunsAtOnce)
{
    AnimationClock clock;
    AgentsTabFixture f;
    f.show();
    const auto agent = [](qint32 pid, AgentStatus status, const char* project) {
        return AgentsTabFixture::agent(pid, AgentKind::claude, status, QString::fromLatin1(project));
    };
    using S = AgentStatus;
    const QList<std::pair<const char*, QList<AgentRow>>> steps {
        {"four agents", {agent(1, S::working, "a"), agent(2, S::working, "b"), agent(3, S::idle, "c"),
                            agent(4, S::idle, "d")}},
        {"an idle one ends", {agent(1, S::working, "a"), agent(2, S::working, "b"), agent(3, S::idle, "c")}},
        {"a working one goes idle", {agent(1, S::idle, "a"), agent(2, S::working, "b"), agent(3, S::idle, "c")}},
        {"the idle ones end", {agent(2, S::working, "b")}},
        {"new ones come", {agent(2, S::working, "b"), agent(5, S::working, "e"), agent(6, S::idle, "f")}},
        {"one waits", {agent(2, S::working, "b"), agent(5, S::waiting, "e"), agent(6, S::idle, "f")}},
        {"another waits", {agent(2, S::waiting, "b"), agent(5, S::waiting, "e"), agent(6, S::working, "f")}},
        {"all go idle", {agent(2, S::idle, "b"), agent(5, S::idle, "e"), agent(6, S::idle, "f")}},
    };
    clock.run(1000);
    for (const auto& [name, agents] : steps) {
        SCOPED_TRACE(name);
        QHash<QWidget*, qreal> before;
        for (QWidget* view : f.tab->listViews())
            before.insert(view, ViewTransition::of(view)->look().opacity);
        f.hold(agents);
        const QList<QWidget*> listed = f.tab->listViews();
        QStringList fainter;
        for (int ms = 0; ms < 3000; ms += 16) {
            clock.run(16);
            for (QWidget* view : listed) {
                const qreal opacity = ViewTransition::of(view)->look().opacity;
                const QString what = QString::fromLatin1(view->metaObject()->className());
                if (before.contains(view) && opacity < before.value(view) && !fainter.contains(what))
                    fainter.append(what);
                // New entries come in with the change, not after the others moved.
                if (ms >= 100 && !before.contains(view)) {
                    ASSERT_GT(opacity, 0.3) << what.toStdString() << " at " << ms << " ms";
                }
            }
        }
        EXPECT_TRUE(fainter.isEmpty()) << fainter.join(QStringLiteral(", ")).toStdString();
        for (QWidget* view : f.tab->listViews())
            EXPECT_TRUE(ViewTransition::of(view)->look().isPlain()) << view->metaObject()->className();
    }
}

// The rows keep their order while the pointer is over the list, and for a
// moment after a Pause or Resume, so that the next click at the same place
// reaches the same agent; the change comes once the pointer has left and
// the moment has passed.
TEST_P(AgentsTabMotionTest, RowsKeepTheirOrderUnderThePointerAndJustAfterAnAction)
{
    AgentsTabFixture f;
    f.show();
    const auto agent = [](qint32 pid, AgentStatus status) {
        return AgentsTabFixture::agent(pid, AgentKind::codex, status, QStringLiteral("p%1").arg(pid));
    };
    f.hold({agent(7101, AgentStatus::working), agent(7102, AgentStatus::working), agent(7103, AgentStatus::working)});
    const auto order = [&] {
        QList<AgentRowView*> rows = f.tab->findChildren<AgentRowView*>();
        rows.removeIf([](AgentRowView* row) { return !row->isVisible(); });
        std::sort(rows.begin(), rows.end(), [](AgentRowView* a, AgentRowView* b) { return a->y() < b->y(); });
        QList<qint32> pids;
        for (AgentRowView* row : rows)
            pids.append(row->agent().pid);
        return pids;
    };
    const auto settled = [&] {
        QApplication::processEvents();
        const QList<QWidget*> views = f.tab->listViews();
        return std::none_of(views.cbegin(), views.cend(),
            [](QWidget* view) { return ViewTransition::of(view)->isRunning(); });
    };
    ASSERT_TRUE(eventually(settled));
    const QList<qint32> first = order();
    ASSERT_EQ(first, (QList<qint32> {7101, 7102, 7103}));
    QWidget* viewport = f.tab->findChild<QScrollArea*>()->viewport();

    // The pointer over the list: the first agent is paused and stays put,
    // showing its new state.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(viewport, &enter);
    f.hold({agent(7101, AgentStatus::paused), agent(7102, AgentStatus::working), agent(7103, AgentStatus::working)});
    runFor(300);
    EXPECT_EQ(order(), first);
    EXPECT_EQ(f.tab->rowView(agent(7101, AgentStatus::paused).member())->agent().status, AgentStatus::paused);
    // A new agent is no mere move: it comes at once.
    f.hold({agent(7101, AgentStatus::paused), agent(7102, AgentStatus::working), agent(7103, AgentStatus::working),
        agent(7104, AgentStatus::working)});
    ASSERT_TRUE(eventually(settled));
    EXPECT_EQ(order(), (QList<qint32> {7102, 7103, 7104, 7101}));

    // Just after an action the order holds even with the pointer gone.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(viewport, &leave);
    Q_EMIT f.tab->rowView(agent(7102, AgentStatus::working).member())->acted();
    f.hold({agent(7101, AgentStatus::paused), agent(7102, AgentStatus::paused), agent(7103, AgentStatus::working),
        agent(7104, AgentStatus::working)});
    runFor(300);
    EXPECT_EQ(order(), (QList<qint32> {7102, 7103, 7104, 7101}));
    // Then the list takes its new order.
    EXPECT_TRUE(eventually([&] { return settled() && order() == QList<qint32> {7103, 7104, 7101, 7102}; }));
}

// One row shows its buttons at a time, and none once the pointer is off the
// list, even when a row missed its leave (behind a context menu).
TEST_P(AgentsTabMotionTest, OnlyTheRowUnderThePointerShowsItsButtons)
{
    AgentsTabFixture f;
    f.show();
    const AgentRow a = AgentsTabFixture::agent(7201, AgentKind::claude, AgentStatus::working, QStringLiteral("a"));
    const AgentRow b = AgentsTabFixture::agent(7202, AgentKind::claude, AgentStatus::working, QStringLiteral("b"));
    f.hold({a, b});
    AgentRowView* rowA = f.tab->rowView(a.member());
    AgentRowView* rowB = f.tab->rowView(b.member());
    ASSERT_TRUE(rowA && rowB);
    const QPoint middle(rowA->width() / 3, rowA->height() / 2);
    pointerArrives(rowA, middle);
    ASSERT_TRUE(rowA->isHovering());
    // The menu's action done, the pointer is over the other row; the first
    // never heard it leave.
    pointerArrives(rowB, middle);
    EXPECT_TRUE(rowB->isHovering());
    EXPECT_FALSE(rowA->isHovering());
    EXPECT_TRUE(eventually([&] { return !rowA->actions()->isVisible() && rowA->resting()->isVisible(); }));

    // The pointer leaves the list without the row hearing it.
    QWidget* viewport = f.tab->findChild<QScrollArea*>()->viewport();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(viewport, &leave);
    EXPECT_FALSE(rowB->isHovering());
    EXPECT_TRUE(eventually([&] { return !rowB->actions()->isVisible() && rowB->resting()->isVisible(); }));
    // And hover comes back when the pointer does.
    pointerArrives(rowB, middle);
    EXPECT_TRUE(rowB->isHovering());
}

// With no agents, the empty state's column is centred in the list's space,
// across and down, once any fade has ended.
TEST_P(AgentsTabMotionTest, EmptyStateIsCentredInTheListsSpace)
{
    AgentsTabFixture f;
    f.show();
    f.hold({});
    QWidget* empty = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        empty = f.tab->emptyState();
        return empty && empty->isVisible();
    }, 10000));
    QWidget* list = empty->parentWidget();
    const auto centred = [&] {
        QApplication::processEvents();
        const QRect column(empty->mapTo(list, QPoint()), empty->size());
        const QRect space = list->rect() & list->visibleRegion().boundingRect();
        return std::abs(column.center().x() - space.center().x()) <= 1
            && std::abs(column.center().y() - space.center().y()) <= 2 && column.width() <= 340;
    };
    EXPECT_TRUE(QTest::qWaitFor(centred, 10000))
        << empty->mapTo(list, QPoint()).x() << "," << empty->mapTo(list, QPoint()).y() << " " << empty->width() << "x"
        << empty->height() << " in " << list->width() << "x" << list->height();
}

// The same agents again, as every refresh of a quiet machine brings them,
// draw no frame; a change does.
TEST_P(AgentsTabMotionTest, ARefreshThatChangesNothingPaintsNothing)
{
    AgentsTabFixture f;
    f.show();
    QList<AgentRow> agents = fourteen(5200, AgentStatus::ready);
    f.hold(agents);
    ASSERT_TRUE(eventually([&] { return settled(f); }));
    // Until the panel draws nothing for a while: the roster bar's slide
    // may outlast the rows' fades.
    ASSERT_TRUE(eventually([&] {
        PaintCounter quiet(f.panel.get());
        runFor(700);
        return quiet.count() == 0;
    }));
    PaintCounter paints(f.panel.get());
    for (int pass = 0; pass < 3; ++pass) {
        f.hold(agents);
        runFor(400);
    }
    EXPECT_EQ(paints.count(), 0);
    agents[3].memoryBytes = quint64(900) << 20;
    f.hold(agents);
    EXPECT_TRUE(eventually([&] { return paints.count() > 0; }));
}

// The same agents again touch no row: none is told of its tooltip and
// accessible texts again (a long list's unchanged pass costs only the
// comparison); the one agent whose figures change is the one row touched.
TEST_P(AgentsTabMotionTest, ARefreshThatChangesNothingTouchesNoRow)
{
    AgentsTabFixture f;
    f.show();
    QList<AgentRow> agents = fourteen(5300, AgentStatus::working);
    f.hold(agents);
    ASSERT_TRUE(eventually([&] { return settled(f); }));

    // The rows whose tooltip was set (with their accessible texts).
    struct RowTouches : QObject {
        QSet<const QWidget*> rows;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::ToolTipChange) {
                for (QObject* at = watched; at; at = at->parent()) {
                    if (auto* row = qobject_cast<AgentRowView*>(at)) {
                        rows.insert(row);
                        break;
                    }
                }
            }
            return false;
        }
    } touches;
    qApp->installEventFilter(&touches);
    for (int pass = 0; pass < 3; ++pass) {
        f.hold(agents);
        runFor(100);
    }
    EXPECT_TRUE(touches.rows.isEmpty()) << touches.rows.size() << " rows touched";
    agents[4].memoryBytes = quint64(900) << 20;
    f.hold(agents);
    EXPECT_TRUE(eventually([&] { return touches.rows.contains(f.tab->rowView(agents[4].member())); }));
    EXPECT_EQ(touches.rows.size(), 1);
    qApp->removeEventFilter(&touches);
}

// Working dots beat while a quiet machine refreshes the list every second,
// its figures moving by less than they show: each frame repaints the rings'
// squares and nothing else (no label, no row outside them, no layout, no
// effect), a ring at most once per step of the beat. Under Reduce Motion
// nothing is drawn at all.
TEST_P(AgentsTabMotionTest, WorkingDotsRepaintOnlyTheirRings)
{
    AgentsTabFixture f;
    f.show();
    QList<AgentRow> agents;
    for (int i = 0; i < 6; ++i)
        agents.append(listed(5400, i, i < 4 ? AgentStatus::working : AgentStatus::idle, 3.2 + i, 300 + i));
    f.hold(agents);
    ASSERT_TRUE(eventually([&] { return settled(f); }));
    runFor(300);
    const QList<PulseRing*> rings = f.panel->findChildren<PulseRing*>();
    ASSERT_EQ(rings.size(), GetParam() ? 0 : 4);
    QRegion ringSquares;
    for (PulseRing* ring : rings)
        ringSquares += QRect(ring->mapTo(f.panel.get(), QPoint()), ring->size());

    PaintCounter paints(f.panel.get());
    const int beats = 2;
    const int seconds = int(beats * PulseBeat::period);
    for (int second = 0; second < seconds; ++second) {
        // 3.2 % and 3.24 % both read "3%", in the same colour.
        agents[0].cpuPercent = 3.2 + 0.01 * second;
        f.hold(agents);
        runFor(1000);
    }
    if (GetParam()) {
        EXPECT_EQ(paints.count(), 0);
        return;
    }
    EXPECT_TRUE((paints.painted() - ringSquares).isEmpty()) << "painted outside the rings: "
        << (paints.painted() - ringSquares).boundingRect().x() << "," << (paints.painted() - ringSquares).boundingRect().y()
        << " " << (paints.painted() - ringSquares).boundingRect().width() << "x"
        << (paints.painted() - ringSquares).boundingRect().height();
    EXPECT_EQ(paints.layoutRequests(), 0);
    const auto framesPerBeat = PulseRing::frameTimes(rings.first()->dotSize()).size();
    for (PulseRing* ring : rings) {
        // It beats: drawn at least once a beat, however slow the machine.
        EXPECT_GE(paints.paintsOf(ring), beats);
        // A beat and a bit may fall into the window measured.
        EXPECT_LE(paints.paintsOf(ring), framesPerBeat * (beats + 1));
    }
    for (QWidget* w : f.panel->findChildren<QWidget*>())
        EXPECT_EQ(w->graphicsEffect(), nullptr) << w->metaObject()->className();
}

// A second agent starts waiting while the panel is hidden, and the list
// changes again just after the panel opens (a project's agents end), before
// the second waiting row has come in. Entries on screen stay drawn through
// the second change (the row not yet drawn is nowhere they could cross), and
// the second waiting row ends drawn under the lead card.
TEST_P(AgentsTabMotionTest, RowStillComingInWhenTheListChangesAgainIsDrawnAndHidesNothing)
{
    AgentsTabFixture f;
    f.show();
    QList<AgentRow> agents {AgentsTabFixture::agent(9301, AgentKind::claude, AgentStatus::waiting, "projJ")};
    for (int i = 0; i < 15; ++i)
        agents.append(AgentsTabFixture::agent(
            9310 + i, AgentKind::claude, AgentStatus::idle, QStringLiteral("group%1").arg(i / 5)));
    agents.append(AgentsTabFixture::agent(9302, AgentKind::claude, AgentStatus::idle, "projK"));
    f.hold(agents, {120});
    ASSERT_TRUE(eventually([&] { return settled(f); }));

    f.panel->hide();
    QApplication::processEvents();
    const AgentRow second = agents.last();
    agents.last().status = AgentStatus::waiting;
    f.hold(agents, {120, 5});
    f.panel->show();
    runFor(50);

    QList<QPointer<QWidget>> drawn;
    for (QWidget* view : f.tab->listViews()) {
        if (ViewTransition::of(view)->look().opacity >= 1)
            drawn.append(view);
    }
    agents.remove(6, 5);
    f.hold(agents, {120, 5});
    const QList<QWidget*> staying = f.tab->listViews();
    QStringList vanished;
    QElapsedTimer clock;
    clock.start();
    while (!settled(f) && clock.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 4);
        for (const QPointer<QWidget>& view : std::as_const(drawn)) {
            if (view && staying.contains(view) && ViewTransition::of(view)->look().opacity < 1
                && !vanished.contains(QString::fromLatin1(view->metaObject()->className())))
                vanished.append(QString::fromLatin1(view->metaObject()->className()));
        }
    }
    ASSERT_TRUE(settled(f));
    EXPECT_TRUE(vanished.isEmpty()) << vanished.join(QStringLiteral(", ")).toStdString();

    AgentRowView* row = f.tab->rowView(second.member());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), AgentRole::waiting);
    EXPECT_TRUE(row->isVisible());
    EXPECT_GT(row->height(), 0);
    EXPECT_TRUE(ViewTransition::of(row)->look().isPlain());
    // What the panel draws: the row's text under the lead card, and every
    // entry in place.
    for (QWidget* view : f.tab->listViews())
        EXPECT_TRUE(ViewTransition::of(view)->look().isPlain()) << view->metaObject()->className();
    const QImage shot = f.panel->grab().toImage();
    const QRect place(row->mapTo(f.panel.get(), QPoint(0, 0)), row->size());
    QSet<QRgb> colours;
    for (int y = place.top(); y <= place.bottom(); ++y) {
        for (int x = place.left(); x <= place.right(); ++x)
            colours.insert(shot.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 8);
}

// Reduce Motion is turned on while a change of the list is under way, and
// the list changes again: every entry is drawn in full at once, none is left
// waiting for a step that no longer comes.
TEST_P(AgentsTabMotionTest, ChangeUnderReduceMotionEndsAnEarlierChangeStillUnderWay)
{
    AgentsTabFixture f;
    f.show();
    const AgentRow a = AgentsTabFixture::agent(9401, AgentKind::claude, AgentStatus::idle, "one");
    const AgentRow b = AgentsTabFixture::agent(9402, AgentKind::claude, AgentStatus::idle, "two");
    const AgentRow c = AgentsTabFixture::agent(9403, AgentKind::claude, AgentStatus::idle, "three");
    f.hold({a, b});
    ASSERT_TRUE(eventually([&] { return settled(f); }));
    f.hold({a, withStatus(b, AgentStatus::waiting), c});
    Theme::instance().setReduceMotion(true);
    f.hold({withStatus(b, AgentStatus::waiting), c});
    for (QWidget* view : f.tab->listViews())
        EXPECT_TRUE(ViewTransition::of(view)->look().isPlain()) << view->metaObject()->className();
    runFor(50);
    for (QWidget* view : f.tab->listViews())
        EXPECT_TRUE(ViewTransition::of(view)->look().isPlain()) << view->metaObject()->className();
}

INSTANTIATE_TEST_SUITE_P(Motion, AgentsTabMotionTest, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Reduced" : "Animated"; });

