/*
 * Tests the confirmation card with simulated clicks and keys, and the wording of the message for
 * stopping an agent. The helper show() builds a card whose two callbacks add to a Counts, and the
 * tests read from those numbers whether the card closed, whether its action ran and in which
 * order. The action only counts, so no process gets a signal. Theme is one shared instance, so a
 * setting changed in one test stays for the next unless it is put back.
 */
#include "UI/kit/ConfirmOverlay.h"

#include "Support/UiKitRender.h"
#include "UI/kit/OverlayButtons.h"
#include "UI/kit/OverlayTitle.h"
#include "UI/kit/PanelButton.h"
#include "UI/agents/PendingAgentStop.h"
#include "UI/tabkit/ProcessList.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// Numbers run up from 100, so the expected texts can be written out: three members are node (100),
// node (101) and node (102).
QStringList members(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QStringLiteral("node (%1)").arg(100 + i));
    return list;
}

// Only the kind varies between cases; the pid and start time are fixed and appear in none of the
// expected messages.
AgentRow agentOf(AgentKind kind)
{
    AgentRow row;
    row.pid = 4242;
    row.startSec = 1700000000;
    row.kind = kind;
    return row;
}

struct Counts {
    int dismiss = 0;
    int action = 0;
};

// Both callbacks hold a reference to counts, so it has to outlive the card: callers declare it
// first.
std::unique_ptr<ConfirmOverlay> show(Counts& counts, const QString& message)
{
    Confirmation c;
    c.title = QStringLiteral("Stop Claude Code?");
    c.message = message;
    c.action = [&counts] { ++counts.action; };
    auto overlay = std::make_unique<ConfirmOverlay>(c, [&counts] { ++counts.dismiss; });
    overlay->setFixedSize(420, 480);
    // The card is laid out and takes events as if visible, without a window appearing on the
    // screen.
    overlay->setAttribute(Qt::WA_DontShowOnScreen);
    overlay->show();
    QApplication::processEvents();
    return overlay;
}

} // namespace

TEST(ConfirmOverlay, StopMessageNamesAtMostEightProcessesAndTheResumeCommand)
{
    // Eight is the limit: the ninth name changes only the tail, not the names shown.
    EXPECT_EQ(ProcessList::preview(members(8)).more, QString());
    EXPECT_EQ(ProcessList::preview(members(9)).more, QStringLiteral(" and 1 more"));
    EXPECT_EQ(ProcessList::preview(members(9)).shown, ProcessList::preview(members(8)).shown);

    struct Case {
        AgentKind kind;
        int count;
        QString expected;
    };
    const QString eight = ProcessList::preview(members(8)).shown;
    // The cases cover the singular, a full list of eight, and 11 members as eight names and 3
    // more. The resume line depends on the kind itself: a custom kind made from the text "claude"
    // gets none, and neither does aider.
    const QList<Case> cases {
        {AgentKind::claude, 3,
            QStringLiteral("Will send SIGTERM to 3 processes: node (100), node (101), node (102).\n\n"
                           "Reopen the session later with: claude --resume")},
        {AgentKind::codex, 1,
            QStringLiteral(
                "Will send SIGTERM to 1 process: node (100).\n\nReopen the session later with: codex resume")},
        {AgentKind::gemini, 8,
            QStringLiteral("Will send SIGTERM to 8 processes: %1.\n\nReopen the session later with: gemini --resume")
                .arg(eight)},
        {AgentKind::aider, 11, QStringLiteral("Will send SIGTERM to 11 processes: %1 and 3 more.").arg(eight)},
        {AgentKind::custom(QStringLiteral("claude")), 1,
            QStringLiteral("Will send SIGTERM to 1 process: node (100).")},
    };
    for (const Case& c : cases) {
        const PendingAgentStop stop {agentOf(c.kind), members(c.count)};
        EXPECT_EQ(stop.message(), c.expected) << c.kind.id().toStdString();
    }
}

TEST(ConfirmOverlay, StopClosesFirstThenRunsTheActionOnceFromTheEventLoop)
{
    Theme::instance().setReduceMotion(true);
    Counts counts;
    auto overlay = show(counts, QStringLiteral("Will send SIGTERM to 1 process: node (100)."));
    EXPECT_EQ(overlay->title()->text(), QStringLiteral("Stop Claude Code?"));
    PanelButton* stop = overlay->buttons()->confirmButton();
    EXPECT_EQ(stop->text(), QStringLiteral("Stop"));
    QTest::mouseClick(stop, Qt::LeftButton);
    // Checked before the event loop runs again, so the dismissal has to happen within the click
    // itself.
    EXPECT_EQ(counts.dismiss, 1);
    EXPECT_EQ(counts.action, 0); // not yet: the card is gone before the stop begins
    // A second click while the action is still waiting must neither queue it again nor dismiss
    // twice.
    QTest::mouseClick(stop, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(counts.action, 1);
    EXPECT_EQ(counts.dismiss, 1);
}

TEST(ConfirmOverlay, CancelEscapeAndScrimOnlyClose)
{
    Theme::instance().setReduceMotion(true);
    for (int way = 0; way < 3; ++way) {
        // New counts and a new card for each way of closing, so one round can't hide a miss in
        // another.
        Counts counts;
        auto overlay = show(counts, QStringLiteral("message"));
        if (way == 0)
            QTest::mouseClick(overlay->buttons()->cancelButton(), Qt::LeftButton);
        else if (way == 1)
            QTest::keyClick(overlay.get(), Qt::Key_Escape);
        else
            QTest::mouseClick(overlay.get(), Qt::LeftButton, {}, QPoint(5, 5));
        // Gives an action queued by mistake the chance to run, without which a count of 0 would
        // prove nothing.
        QApplication::processEvents();
        EXPECT_EQ(counts.dismiss, 1) << way;
        EXPECT_EQ(counts.action, 0) << way;
    }
}

TEST(ConfirmOverlay, ShortMessageFitsLongMessageScrollsWithin260Points)
{
    Theme::instance().setReduceMotion(true);
    Counts counts;
    auto shortOne = show(counts, QStringLiteral("Will send SIGTERM to 1 process: node (100)."));
    // The area is exactly as tall as the text wrapped at a width of 308, so a short message leaves
    // no gap and needs no scrolling.
    EXPECT_EQ(shortOne->messageArea()->height(), shortOne->message()->heightForWidth(308));
    EXPECT_FALSE(shortOne->messageArea()->verticalScrollBar()->isVisible());

    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    auto longOne = show(counts, lines.join(u'\n'));
    EXPECT_EQ(longOne->messageArea()->height(), ConfirmOverlay::messageMaxHeight);
    // A maximum above 0 means that some of the forty lines lie out of view and can be scrolled to.
    EXPECT_GT(longOne->messageArea()->verticalScrollBar()->maximum(), 0);
    // The overlay is 480 high, so the card with its title and buttons still fits inside.
    EXPECT_LT(longOne->card()->height(), 480);

    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Theme::instance().setUserScheme(scheme);
        // Eleven members give a message with eight names, a tail and a resume line, so the
        // pictures show a long text.
        const PendingAgentStop stop {agentOf(AgentKind::claude), members(11)};
        auto overlay = show(counts, stop.message());
        saveToGallery(renderWidget(overlay.get()),
            QStringLiteral("ConfirmOverlay-%1").arg(scheme == ColorScheme::light ? "light" : "dark"));
    }
    // Drops the scheme chosen above; later tests in this process would otherwise be drawn dark.
    Theme::instance().setUserScheme(std::nullopt);
}
