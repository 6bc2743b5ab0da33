#include "UI/agents/AgentsTab.h"

#include "Support/AgentsTabFixture.h"
#include "Support/UiKitRender.h"
#include "UI/agents/AgentRowView.h"
#include "UI/kit/AccessibleRole.h"
#include "UI/kit/KitButton.h"
#include "UI/kit/Theme.h"
#include "UI/kit/TooltipTheme.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

TerminalLocator pane(const QString& id)
{
    return TerminalLocator(TerminalLocator::Tmux {QStringLiteral("/tmp/sock"), id, {}});
}

// A lead card, a waiting row and two line rows, each agent with a terminal
// of its own and child processes to pause.
QList<AgentRow> fourAgents()
{
    QList<AgentRow> rows;
    const QList<std::tuple<qint32, AgentKind, AgentStatus, QString>> agents {
        {5101, AgentKind::claude, AgentStatus::waiting, QStringLiteral("billing")},
        {5102, AgentKind::codex, AgentStatus::waiting, QStringLiteral("web")},
        {5103, AgentKind::gemini, AgentStatus::working, QStringLiteral("docs")},
        {5104, AgentKind::codex, AgentStatus::idle, QStringLiteral("infra")},
    };
    for (const auto& [pid, kind, status, project] : agents) {
        AgentRow row = AgentsTabFixture::agent(pid, kind, status, project);
        row.edit().terminal = pane(QStringLiteral("%") + QString::number(pid));
        row.childCount = 2;
        row.cpuPercent = 1.5;
        row.memoryBytes = quint64(64) * 1024 * 1024;
        rows.append(row);
    }
    return rows;
}

// A reader listens, and tooltips are described as the application does it.
class AgentsTabKeyboardTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        Theme::instance().setReduceMotion(GetParam());
        Theme::instance().setUserScheme(ColorScheme::light);
        QAccessible::setActive(true);
        TooltipTheme::install();
        AccessibleRole::install();
    }
    void TearDown() override
    {
        QAccessible::setActive(false);
        Theme::instance().setUserScheme(std::nullopt);
        Theme::instance().setReduceMotion(true);
    }

    // Shows the panel and gives it the keyboard.
    static void showActive(AgentsTabFixture& f)
    {
        f.panel->resize(420, 640);
        f.panel->show();
        f.panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.panel.get(), 10000));
    }

    // The buttons of `view` the keyboard can press now, in Tab order.
    static QList<KitButton*> buttonsOf(AgentRowView* view)
    {
        QList<KitButton*> buttons;
        for (QWidget* w : {view->openButton(), view->pauseButton(), view->stopControl()}) {
            if (auto* b = qobject_cast<KitButton*>(w); b && b->isEnabled())
                buttons.append(b);
        }
        return buttons;
    }
};

} // namespace

// Every agent row, whatever made its accessible interface first (its
// tooltip, told as a description before the row was registered), is read
// as a row: a button (it opens the agent's terminal) with the row's spoken
// label, its hint as the only description, and its named actions.
TEST_P(AgentsTabKeyboardTest, EveryRowIsReadWithItsRoleLabelAndActions)
{
    AgentsTabFixture f;
    showActive(f);
    f.hold(fourAgents(), {300, 60});
    for (const AgentRow& agent : fourAgents()) {
        AgentRowView* view = f.tab->rowView(agent.member());
        ASSERT_NE(view, nullptr);
        SCOPED_TRACE(agent.pid);
        ASSERT_FALSE(view->toolTip().isEmpty());
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(view);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::Button);
        EXPECT_EQ(face->text(QAccessible::Name), view->accessibilityLabel());
        EXPECT_TRUE(face->text(QAccessible::Name).startsWith(agent.kind.displayName() + QStringLiteral(", ")))
            << face->text(QAccessible::Name).toStdString();
        EXPECT_TRUE(face->text(QAccessible::Description).isEmpty()) << face->text(QAccessible::Description).toStdString();
        ASSERT_NE(face->actionInterface(), nullptr);
        EXPECT_EQ(face->actionInterface()->actionNames(),
            (QStringList {QAccessibleActionInterface::pressAction(), QStringLiteral("Open terminal (tmux)"),
                QStringLiteral("Pause the child processes"), QStringLiteral("Stop the agent and all its child processes")}));
        // The lead card keeps its buttons inside it; the other rows are one element.
        EXPECT_EQ(face->childCount() > 0, view->role() == AgentRole::lead);
    }
}

// Return (and Space) on a focused button of the list acts on that button's
// agent, never on the selected row: with the last row selected, each button
// of every row is pressed by the keyboard in turn.
TEST_P(AgentsTabKeyboardTest, ReturnAndSpaceOnAFocusedButtonActOnItsOwnAgent)
{
    AgentsTabFixture f;
    showActive(f);
    const QList<AgentRow> agents = fourAgents();
    // The agents as the test holds them, the last one selected. (A pause
    // refreshes the monitor, which finds none of them among the processes:
    // they are held again after it.)
    auto holdAndSelectLast = [&] {
        f.hold(agents, {300, 60});
        f.tab->reset();
        QApplication::processEvents();
        for (int i = 0; i < agents.size(); ++i)
            QTest::keyClick(f.tab->list(), Qt::Key_Down);
        ASSERT_TRUE(f.tab->selection() && f.tab->selection()->agentMember());
        ASSERT_EQ(f.tab->selection()->agentMember()->pid, agents.last().pid);
    };
    holdAndSelectLast();

    int pressed = 0;
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        for (const AgentRow& agent : agents) {
            for (int b = 0; b < 3; ++b) {
                SCOPED_TRACE(QStringLiteral("%1 on button %2 of %3")
                                 .arg(QKeySequence(key).toString())
                                 .arg(b)
                                 .arg(agent.pid)
                                 .toStdString());
                AgentRowView* view = f.tab->rowView(agent.member());
                ASSERT_NE(view, nullptr);
                // A row's buttons are there while the keyboard is in them.
                ASSERT_TRUE(view->focusActions());
                ASSERT_EQ(buttonsOf(view).size(), 3);
                KitButton* button = buttonsOf(view).value(b);
                button->setFocus(Qt::TabFocusReason);
                ASSERT_EQ(QApplication::focusWidget(), button);
                if (key == Qt::Key_Return && agent.pid == agents[2].pid && b == 1)
                    saveToGallery(renderWidget(f.panel.get(), 2), QStringLiteral("AgentsTab-keyboard-in-a-row"));
                const qsizetype jumpsBefore = f.jumps.size();
                QSignalSpy acted(view, &AgentRowView::acted);
                QSignalSpy refreshed(f.monitor.get(), &PortMonitor::agentsChanged);
                QTest::keyClick(button, key);
                QApplication::processEvents();
                ++pressed;
                if (b == 0) {
                    // Open: this agent's terminal, once.
                    ASSERT_EQ(f.jumps.size(), jumpsBefore + 1);
                    EXPECT_EQ(f.jumps.last(), *agent.terminal());
                } else {
                    EXPECT_EQ(f.jumps.size(), jumpsBefore) << "the key reached the selected row";
                }
                if (b == 1) {
                    // Pause, of this row.
                    EXPECT_EQ(acted.size(), 1);
                    ASSERT_TRUE(QTest::qWaitFor([&] { return !refreshed.isEmpty(); }, 30000));
                    holdAndSelectLast();
                }
                if (b == 2) {
                    // Stop: asks about this agent.
                    EXPECT_EQ(f.tab->pendingStop(), std::optional(agent.member()));
                    f.panel->dismissConfirmation();
                    QApplication::processEvents();
                }
            }
        }
    }
    EXPECT_EQ(pressed, 24);
}

// The Menu key and Shift+F10 open the context menu of what has the focus:
// on the list, the selected row's, with every entry of the row's menu and
// the first one current; on a row's button, that row's.
TEST_P(AgentsTabKeyboardTest, MenuKeyAndShiftF10OpenTheRowMenuWithAllItsEntries)
{
    AgentsTabFixture f;
    showActive(f);
    const QList<AgentRow> agents = fourAgents();
    f.hold(agents, {300, 60});
    auto shownMenu = [](AgentRowView* view) -> QMenu* {
        for (QMenu* menu : view->findChildren<QMenu*>()) {
            if (menu->isVisible())
                return menu;
        }
        return nullptr;
    };
    auto entries = [](AgentRowView* view) {
        QStringList texts;
        for (const AgentRowView::MenuEntry& entry : view->menuEntries())
            texts.append(entry.text);
        return texts;
    };
    auto menuTexts = [](QMenu* menu) {
        QStringList texts;
        for (QAction* action : menu->actions())
            texts.append(action->isSeparator() ? QString() : action->text());
        return texts;
    };

    const struct {
        const char* keys;
        QKeyCombination combination;
    } keys[] {{"Menu", QKeyCombination(Qt::Key_Menu)}, {"Shift+F10", QKeyCombination(Qt::ShiftModifier, Qt::Key_F10)}};
    for (const auto& [name, combination] : keys) {
        SCOPED_TRACE(name);
        f.tab->reset();
        QApplication::processEvents();
        f.tab->list()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(f.tab->list(), Qt::Key_Down);
        QTest::keyClick(f.tab->list(), Qt::Key_Down);
        AgentRowView* selected = f.tab->rowView(*f.tab->selection()->agentMember());
        ASSERT_NE(selected, nullptr);
        QTest::keyClick(f.tab->list(), combination.key(), combination.keyboardModifiers());
        QMenu* menu = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = shownMenu(selected)) != nullptr; }, 10000));
        EXPECT_EQ(menuTexts(menu), entries(selected));
        EXPECT_TRUE(menuTexts(menu).contains(QStringLiteral("Copy PID")));
        ASSERT_NE(menu->activeAction(), nullptr);
        EXPECT_EQ(menu->activeAction()->text(), entries(selected).first());
        menu->close();
        QApplication::processEvents();

        // On the lead card's Stop button: the lead card's menu.
        AgentRowView* lead = f.tab->rowView(agents.first().member());
        lead->stopControl()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(lead->stopControl(), combination.key(), combination.keyboardModifiers());
        ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = shownMenu(lead)) != nullptr; }, 10000));
        EXPECT_EQ(menuTexts(menu), entries(lead));
        EXPECT_EQ(shownMenu(selected), nullptr);
        menu->close();
        QApplication::processEvents();
    }
}

INSTANTIATE_TEST_SUITE_P(Motion, AgentsTabKeyboardTest, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "ReduceMotion" : "WithMotion"; });
