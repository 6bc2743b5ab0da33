#include "UI/agents/AgentsTab.h"

#include "Support/AgentsTabFixture.h"
#include "Support/AnimationClock.h"
#include "UI/agents/AgentRowView.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ViewTransition.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QVariantAnimation>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

// The Agents list's changes on an animation clock the test moves on: what is
// drawn at chosen moments of a change, and where any run of changes ends.

namespace {

class AgentsTabTransitionTest : public ::testing::TestWithParam<bool> {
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

QWidget* listOf(AgentsTabFixture& f)
{
    return f.tab->findChild<QScrollArea*>()->widget();
}

// The place a view is drawn at now, in the list's coordinates.
QRect drawnPlace(QWidget* view)
{
    const ViewLook look = ViewTransition::of(view)->look();
    return view->geometry().translated(int(std::lround(look.offset.x())), int(std::lround(look.offset.y())));
}

// What is wrong with the list once every transition has had time to end:
// each entry of the plan drawn in full at its own place, one under the
// other, and nothing else drawn in the list.
QString settledFault(AgentsTabFixture& f)
{
    const QList<QWidget*> views = f.tab->listViews();
    for (QWidget* view : views) {
        const QString name = QString::fromLatin1(view->metaObject()->className());
        if (!view->isVisible())
            return name + QStringLiteral(" hidden");
        if (!ViewTransition::of(view)->look().isPlain() || view->graphicsEffect())
            return name + QStringLiteral(" drawn at opacity %1, %2 pt off its place")
                              .arg(ViewTransition::of(view)->look().opacity)
                              .arg(ViewTransition::of(view)->look().offset.y());
        if (view->testAttribute(Qt::WA_TransparentForMouseEvents))
            return name + QStringLiteral(" takes no clicks");
    }
    for (qsizetype i = 1; i < views.size(); ++i) {
        if (views[i]->height() > 0 && views[i - 1]->geometry().bottom() >= views[i]->y())
            return QStringLiteral("%1 overlaps %2")
                .arg(QString::fromLatin1(views[i - 1]->metaObject()->className()),
                    QString::fromLatin1(views[i]->metaObject()->className()));
    }
    for (const AgentListItem& item : f.tab->plan().items) {
        const auto* agent = std::get_if<AgentListItem::Agent>(&item.content);
        if (!agent)
            continue;
        AgentRowView* row = f.tab->rowView(agent->row->member());
        if (!row || !views.contains(row))
            return QStringLiteral("agent %1 not listed").arg(agent->row->pid);
        if (row->role() != agent->role)
            return QStringLiteral("agent %1 in another role").arg(agent->row->pid);
    }
    for (QWidget* child : listOf(f)->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && !views.contains(child))
            return QString::fromLatin1(child->metaObject()->className()) + QStringLiteral(" left behind");
    }
    return {};
}

// Whether every agent row in sight has something drawn in it.
QString blankRow(AgentsTabFixture& f)
{
    const QImage shot = f.panel->grab().toImage();
    QWidget* viewport = f.tab->findChild<QScrollArea*>()->viewport();
    const QRect sight(viewport->mapTo(f.panel.get(), QPoint()), viewport->size());
    for (QWidget* view : f.tab->listViews()) {
        auto* row = qobject_cast<AgentRowView*>(view);
        if (!row)
            continue;
        const QRect place = QRect(row->mapTo(f.panel.get(), QPoint()), row->size()) & sight;
        if (place.height() < row->height())
            continue;
        QSet<QRgb> colours;
        for (int y = place.top(); y <= place.bottom(); y += 2) {
            for (int x = place.left(); x <= place.right(); x += 2)
                colours.insert(shot.pixel(x, y));
        }
        if (colours.size() < 4)
            return QStringLiteral("agent %1 drawn blank").arg(row->agent().pid);
    }
    return {};
}

AgentRow agentOfPool(int i, AgentStatus status)
{
    static const char* const projects[] = {"alpha", "beta", "gamma", "a-rather-long-project-name"};
    const AgentKind kinds[] = {AgentKind::claude, AgentKind::codex, AgentKind::gemini};
    AgentRow row = AgentsTabFixture::agent(9600 + i, kinds[i % 3], status, QString::fromLatin1(projects[i % 4]));
    row.cpuPercent = i;
    row.memoryBytes = quint64(100 + i) << 20;
    return row;
}

} // namespace

// Thousands of runs of changes, each broken into at random moments by the
// next change, by the window or the tab being hidden and shown, by Reduce
// Motion being switched, by a group folding or a filter: every run ends with
// every entry drawn in full at its place. And once a change has had a
// quarter of a second, no entry it lists is drawn invisible.
TEST_P(AgentsTabTransitionTest, NoRunOfChangesLeavesAnEntryUndrawn)
{
    AnimationClock clock;
    AgentsTabFixture f;
    f.show();
    QRandomGenerator random(57);
    constexpr int poolSize = 16;
    QHash<int, AgentStatus> present; // pool index → status
    QHash<int, qint64> waited;
    const auto publish = [&] {
        QList<AgentRow> agents;
        QList<qint64> waits;
        QList<int> order = present.keys();
        std::sort(order.begin(), order.end());
        for (int i : order) {
            agents.append(agentOfPool(i, present.value(i)));
            if (present.value(i) == AgentStatus::waiting)
                waits.append(waited.value(i));
        }
        f.hold(agents, waits);
    };
    const auto change = [&] {
        const AgentStatus statuses[]
            = {AgentStatus::working, AgentStatus::idle, AgentStatus::ready, AgentStatus::paused, AgentStatus::waiting};
        const int changes = 1 + int(random.bounded(4));
        for (int c = 0; c < changes; ++c) {
            const int i = int(random.bounded(poolSize));
            if (present.contains(i) && random.bounded(3) == 0) {
                present.remove(i); // it ends, maybe while it still comes in
                continue;
            }
            present.insert(i, statuses[random.bounded(5)]); // it comes, or its role changes
            waited.insert(i, 10 + random.bounded(600));
        }
        publish();
    };
    const int moments[] = {0, 8, 16, 50, 100, 180, 250, 400, 800};
    const int runs = 1000;
    int sinceChange = 0;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(run);
        const int steps = 2 + int(random.bounded(6));
        for (int step = 0; step < steps; ++step) {
            switch (random.bounded(14)) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
                change();
                sinceChange = 0;
                break;
            case 5:
            case 6:
            case 7: {
                const int ms = moments[random.bounded(int(std::size(moments)))];
                clock.run(ms);
                sinceChange += ms;
                if (sinceChange >= 250 && f.tab->isVisible()) {
                    // A quarter of a second after a change, what it lists is drawn.
                    for (QWidget* view : f.tab->listViews()) {
                        ASSERT_GT(ViewTransition::of(view)->look().opacity, 0) << view->metaObject()->className();
                    }
                }
                break;
            }
            case 8:
                f.panel->hide();
                clock.run(moments[random.bounded(int(std::size(moments)))]);
                if (random.bounded(2))
                    change();
                f.panel->show();
                sinceChange = 0;
                break;
            case 9:
                f.panel->setTab(PanelTab::ports);
                clock.run(moments[random.bounded(int(std::size(moments)))]);
                if (random.bounded(2))
                    change();
                f.panel->setTab(PanelTab::agents);
                sinceChange = 0;
                break;
            case 10:
                Theme::instance().setReduceMotion(!Theme::instance().reduceMotion());
                break;
            case 11:
                if (f.tab->plan().isGrouped)
                    f.tab->toggleGroup(QString::fromLatin1(random.bounded(2) ? "alpha" : "beta"));
                else
                    f.tab->setFilter(random.bounded(3) == 0 ? std::nullopt
                            : std::optional<AgentFilter>(random.bounded(2) ? AgentFilter::working : AgentFilter::idle));
                sinceChange = 0;
                break;
            case 12:
                f.tab->moveSelection(random.bounded(2) ? 1 : -1);
                break;
            default:
                clock.run(16);
                sinceChange += 16;
                break;
            }
            QApplication::processEvents();
        }
        Theme::instance().setReduceMotion(GetParam());
        ASSERT_TRUE(f.panel->isVisible());
        ASSERT_EQ(f.panel->tab(), PanelTab::agents);
        clock.run(2000, 100);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(settledFault(f), QString());
        if (run % 100 == 0) {
            ASSERT_EQ(blankRow(f), QString());
        }
    }
}

// The agent that starts waiting is drawn as the card at the top within a
// quarter of a second of the change that made it wait, whether it was
// listed before or is new, and however many rows move to make room.
TEST_P(AgentsTabTransitionTest, NewWaitsCardIsDrawnWithinAQuarterOfASecond)
{
    struct Case {
        const char* name;
        QList<AgentRow> before;
        QList<AgentRow> after;
        qint32 lead;
    };
    QList<AgentRow> many;
    for (int i = 0; i < 8; ++i)
        many.append(agentOfPool(i, i % 2 ? AgentStatus::working : AgentStatus::idle));
    QList<AgentRow> listedWaits = many;
    listedWaits[5].status = AgentStatus::waiting;
    QList<AgentRow> newWaits = many;
    newWaits.append(agentOfPool(12, AgentStatus::waiting));
    QList<AgentRow> oneEnds = listedWaits.mid(1);
    const QList<Case> cases {
        {"a listed agent starts waiting", many, listedWaits, 9605},
        {"a new agent comes waiting", many, newWaits, 9612},
        {"an agent starts waiting as another ends", many, oneEnds, 9605},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnimationClock clock;
        AgentsTabFixture f;
        f.show();
        f.hold(c.before);
        clock.run(3000);
        f.hold(c.after);
        clock.run(250);
        AgentRowView* card = f.tab->rowView(agentOfPool(c.lead - 9600, AgentStatus::waiting).member());
        ASSERT_NE(card, nullptr);
        ASSERT_EQ(card->role(), AgentRole::lead);
        // Drawn, in sight, at the top of the list.
        EXPECT_GE(ViewTransition::of(card)->look().opacity, 0.95);
        QWidget* viewport = f.tab->findChild<QScrollArea*>()->viewport();
        const QRect drawn = drawnPlace(card);
        EXPECT_LT(drawn.top(), card->height() / 2) << drawn.top();
        EXPECT_TRUE(QRect(QPoint(), viewport->size()).contains(drawn.center()));
        // Its amber fill is on screen over most of its place.
        const QImage shot = f.panel->grab().toImage();
        const QColor fill = Palette::amberCard.resolve(card);
        const QRect place(card->parentWidget()->mapTo(f.panel.get(), drawn.topLeft()), drawn.size());
        int amber = 0;
        int all = 0;
        for (int y = place.top() + 2; y < place.bottom() - 2; y += 2) {
            for (int x = place.left() + 10; x < place.right() - 10; x += 2) {
                ++all;
                const QColor at = shot.pixelColor(x, y);
                if (std::abs(at.red() - fill.red()) + std::abs(at.green() - fill.green())
                        + std::abs(at.blue() - fill.blue())
                    < 12)
                    ++amber;
            }
        }
        EXPECT_GT(amber, all / 3) << amber << " of " << all;
    }
}

// While rows slide past each other (one becomes the card at the top, the
// old card goes down among the rows), wherever one is drawn over another
// only the one on top shows: the one beneath, taken away, changes none of
// those pixels, so no two rows' texts are drawn over each other.
TEST_P(AgentsTabTransitionTest, ARowSlidingOverOthersCoversThem)
{
    QList<AgentRow> before;
    for (int i = 0; i < 8; ++i)
        before.append(agentOfPool(i, i == 0 ? AgentStatus::waiting : AgentStatus::working));
    QList<AgentRow> after = before;
    after[0].status = AgentStatus::idle;
    after[6].status = AgentStatus::waiting;
    int overlaps = 0;
    // Each moment of the change on a list of its own: taking rows away to
    // compare ends their transitions.
    for (const int ms : {16, 100, 200}) {
        SCOPED_TRACE(ms);
        AnimationClock clock;
        // Keeps the clock's driver running: an animation started while it
        // stands would first be moved on by the real time the change took.
        QVariantAnimation running;
        running.setStartValue(0.0);
        running.setEndValue(1.0);
        running.setDuration(1000000);
        running.start();
        AgentsTabFixture f;
        f.show();
        f.hold(before);
        clock.run(3000);
        f.hold(after);
        clock.run(ms);
        QWidget* list = listOf(f);
        const QList<QWidget*> views = f.tab->listViews();
        // Each place where a sliding row is drawn over another, and the row
        // beneath (the one drawn first).
        QList<std::pair<QRect, QWidget*>> covered;
        for (QWidget* top : views) {
            for (QWidget* beneath : views) {
                if (top == beneath || list->children().indexOf(top) < list->children().indexOf(beneath))
                    continue;
                const QRect both = drawnPlace(top) & drawnPlace(beneath);
                if (both.height() > 4 && ViewTransition::of(top)->isRunning())
                    covered.append({both, beneath});
            }
        }
        if (covered.isEmpty())
            continue;
        overlaps += int(covered.size());
        const QImage shown = f.panel->grab().toImage();
        for (const auto& [place, beneath] : covered) {
            ViewTransition* transition = ViewTransition::of(beneath);
            const ViewLook look = transition->look();
            transition->jumpTo({0, look.offset, look.scale});
            const QImage without = f.panel->grab().toImage();
            transition->jumpTo(look);
            const QRect inPanel(list->mapTo(f.panel.get(), place.topLeft()), place.size());
            int changed = 0;
            for (int y = inPanel.top(); y <= inPanel.bottom(); ++y) {
                for (int x = inPanel.left(); x <= inPanel.right(); ++x) {
                    const QColor a = shown.pixelColor(x, y);
                    const QColor b = without.pixelColor(x, y);
                    changed += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
                            + std::abs(a.blue() - b.blue())
                        > 24;
                }
            }
            EXPECT_EQ(changed, 0) << place.height() << " pt of the row of "
                                  << qobject_cast<AgentRowView*>(beneath)->agent().pid << " show through";
        }
    }
    // With motion the rows do pass over each other; without, they jump.
    if (!GetParam()) {
        EXPECT_GT(overlaps, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Motion, AgentsTabTransitionTest, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Reduced" : "Animated"; });
