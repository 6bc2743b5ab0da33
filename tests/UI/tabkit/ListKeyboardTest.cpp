#include "UI/tabkit/ListKeyboard.h"

#include "Support/FullPanelFixture.h"
#include "Support/PortsTabRows.h"
#include "UI/agents/AgentsTab.h"
#include "UI/kit/KeyCap.h"
#include "UI/kit/SymbolButton.h"
#include "UI/tabkit/SearchField.h"
#include "UI/tabkit/SearchFieldHandle.h"
#include "UI/tabkit/SearchTextField.h"
#include "UI/ports/PortRowView.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// What the keys reach in one tab, read the same way for both.
struct TabKeys {
    QWidget* list;
    SearchField* search;
    std::function<QString()> query;
    std::function<bool()> hasSelection;
};

TabKeys keysOf(FullPanelFixture& f, PanelTab tab)
{
    if (tab == PanelTab::ports)
        return {f.ports->list(), f.ports->searchField(), [&f] { return f.panel->portQuery(); },
            [&f] { return f.ports->selection().has_value(); }};
    return {f.tab->list(), f.tab->searchField(), [&f] { return f.panel->agentQuery(); },
        [&f] { return f.tab->selection().has_value(); }};
}

class ListKeyboardTest : public ::testing::TestWithParam<PanelTab> {
protected:
    void SetUp() override
    {
        Theme::instance().setReduceMotion(GetParam() == PanelTab::ports);
        PortRowView::urlOpener = [this](const QUrl& url) { opened.append(url); };
    }
    void TearDown() override
    {
        Theme::instance().setReduceMotion(true);
        PortRowView::urlOpener = nullptr;
    }
    QList<QUrl> opened;
};

} // namespace

// Typing on the list opens the search row, focused, with the typed text (a
// first space is ignored); Up, Down and Return keep working inside the field;
// Escape clears, then leaves; Ctrl+F brings the field back; the window
// becoming active focuses the list unless the search field has the focus.
// Both tabs, with motion on (Agents) and off (Ports).
TEST_P(ListKeyboardTest, TypingSearchesAndTheListKeysWorkInsideTheField)
{
    const PanelTab which = GetParam();
    FullPanelFixture f;
    f.monitor->setRows(portsTabRows());
    AgentRow lead = AgentsTabFixture::agent(6101, AgentKind::claude, AgentStatus::waiting, QStringLiteral("api"));
    lead.edit().terminal = TerminalLocator(TerminalLocator::Tmux {QStringLiteral("/tmp/s"), QStringLiteral("%1"), {}});
    AgentRow line = AgentsTabFixture::agent(6102, AgentKind::codex, AgentStatus::working, QStringLiteral("ab-web"));
    line.edit().terminal = TerminalLocator(TerminalLocator::Tmux {QStringLiteral("/tmp/s"), QStringLiteral("%2"), {}});
    f.show();
    f.panel->setTab(which);
    f.hold({lead, line}, {120});
    QApplication::setActiveWindow(f.panel.get());
    QApplication::processEvents();
    TabKeys keys = keysOf(f, which);
    SearchTextField* field = keys.search->field();
    ASSERT_TRUE(keys.list->hasFocus());
    // Someone waits: the Agents tab keeps its search row out of the way.
    EXPECT_EQ(keys.search->isVisible(), which == PanelTab::ports);
    // The key cap names the Find key the Linux way and says nothing aloud.
    EXPECT_EQ(keys.search->keyCap()->key(), QStringLiteral("Ctrl+F"));
    EXPECT_EQ(keys.search->keyCap()->accessibleName(), QString());

    // A first space does nothing; letters open the row with the text.
    QTest::keyClick(keys.list, Qt::Key_Space);
    EXPECT_EQ(keys.query(), QString());
    EXPECT_TRUE(keys.list->hasFocus());
    QTest::keyClicks(keys.list, QStringLiteral("ab"));
    QApplication::processEvents();
    EXPECT_EQ(keys.query(), QStringLiteral("ab"));
    EXPECT_TRUE(keys.search->isVisible());
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->text(), QStringLiteral("ab"));
    EXPECT_EQ(field->cursorPosition(), 2);
    EXPECT_TRUE(keys.search->clearButton()->isVisible());
    EXPECT_FALSE(keys.search->keyCap()->isVisible());
    // A space after text is typed; Backspace takes it away.
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_EQ(keys.query(), QStringLiteral("ab "));
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(keys.query(), QStringLiteral("ab"));
    // The query narrows the list to what matches "ab"; for the Ports tab,
    // search for a row that opens in the browser.
    if (which == PanelTab::ports) {
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, QStringLiteral("vite"));
    }

    // Up and Down move the selection and never the caret; Return opens and
    // inserts nothing.
    const int caret = field->cursorPosition();
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_TRUE(keys.hasSelection());
    EXPECT_EQ(field->cursorPosition(), caret);
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(field->cursorPosition(), caret);
    const QString typed = field->text();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), typed);
    if (which == PanelTab::agents)
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.jumps.size() == 1; }, 5000));
    else
        EXPECT_EQ(opened.size(), 1);

    // Escape clears (search and selection) and hands the focus to the list;
    // a second Escape has nothing to clear and goes on to the window.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(keys.query(), QString());
    EXPECT_FALSE(keys.hasSelection());
    EXPECT_TRUE(keys.list->hasFocus());
    QTest::keyClick(keys.list, Qt::Key_Escape);
    EXPECT_TRUE(keys.list->hasFocus());

    // Ctrl+F reveals the field and focuses it.
    QTest::keyClick(keys.list, Qt::Key_F, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_TRUE(keys.search->isVisible());
    EXPECT_TRUE(field->hasFocus());

    // The window becoming active keeps a focused search field; with the focus
    // nowhere in the tab, the list takes it.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(f.panel->tabContent(which), &activate);
    EXPECT_TRUE(field->hasFocus());
    field->clearFocus();
    EXPECT_FALSE(keys.list->hasFocus());
    QApplication::sendEvent(f.panel->tabContent(which), &activate);
    EXPECT_TRUE(keys.list->hasFocus());

    // A click into the field puts the caret at the end, selecting nothing.
    field->setText(QStringLiteral("needle"));
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(4, field->height() / 2));
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->cursorPosition(), 6);
    EXPECT_FALSE(field->hasSelectedText());

    // While an overlay is shown no key is taken, and the field gives up the
    // focus.
    f.panel->requestRecent();
    EXPECT_FALSE(field->hasFocus());
    const QString before = keys.query();
    QTest::keyClicks(keys.list, QStringLiteral("zz"));
    EXPECT_EQ(keys.query(), before);
    f.panel->dismissRecent();
}

INSTANTIATE_TEST_SUITE_P(BothTabs, ListKeyboardTest, ::testing::Values(PanelTab::ports, PanelTab::agents),
    [](const ::testing::TestParamInfo<PanelTab>& info) {
        return std::string(info.param == PanelTab::ports ? "Ports" : "Agents");
    });
