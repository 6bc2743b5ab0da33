#include "Services/Codex/CodexScreenAttribution.h"

#include <gtest/gtest.h>

namespace pomarel {
namespace {

using Sign = CodexScreenAttribution::Sign;
using Seen = CodexScreenAttribution::Seen;

// Screens of Codex 0.177.3's terminal UI, 120 columns, as tmux captures them.
const QString rule(40, QChar(0x2500));
const QString promptBox = rule + QStringLiteral("\n\u203A Ask Codex to do anything\n") + rule
    + QStringLiteral("\n  gpt-fake default \u00B7 /work/a \u00B7 run it\n  \u2190 for agents \u00B7 ? for shortcuts\n");
const QString statusLine = QStringLiteral("\u25E6 Working (3s \u2022 esc to interrupt)");
// A turn running: its status line right above the prompt box.
const QString running = QStringLiteral("\u203A run it\n\n\u2714 You approved codex to run sleep 15 this time\n\n"
                                       "    \u25B8 Running sleep 15\n\n\n\n")
    + statusLine + QStringLiteral("\n\n") + promptBox;
// At rest, after an answer that printed text like a status line.
const QString idlePrinted = QStringLiteral("\u203A print a status line\n\n\u2022 ")
    + statusLine.mid(2) + QStringLiteral("\n\n\u2022 Printed it.\n\n\n") + promptBox;
// At rest, with a status line printed somewhere in the output above.
const QString statusElsewhere = statusLine + QStringLiteral("\n\n\u2022 Done.\n\n\n\n") + promptBox;
// The status line below the prompt box, or far above it: not where Codex draws it.
const QString statusBelow = promptBox + statusLine + QStringLiteral("\n");
const QString statusFarAbove = statusLine + QStringLiteral("\n\n\n") + promptBox;
const QString approval = QStringLiteral(
    "\u203A run it\n\n    \u25B8 Running sleep 15\n\n  Would you like to run the following command?\n\n"
    "  Environment: local\n\n  Reason: The test needs this command to run.\n\n  $ sleep 15\n\n\n"
    "\u203A 1. Yes, proceed (y)\n"
    "  2. Yes, and don't ask again for commands that start with `sleep 15` (p)\n"
    "  3. No, and tell Codex what to do differently (esc)\n\n"
    "  Press enter to confirm or esc to cancel\n\n\n");
// The same dialog's text, printed in the output of an agent now at rest.
const QString approvalPrinted = approval + QStringLiteral("\n\u2022 Done.\n\n") + promptBox;

TEST(CodexScreenAttributionTest, SignsCountOnlyWhereCodexDrawsThem)
{
    const struct {
        const char* name;
        QString screen;
        bool running;
        bool approval;
    } cases[] = {
        {"a turn running", running, true, false},
        {"an idle agent printed a status line", idlePrinted, false, false},
        {"a status line elsewhere on screen", statusElsewhere, false, false},
        {"a status line below the prompt box", statusBelow, false, false},
        {"a status line far above the prompt box", statusFarAbove, false, false},
        {"no prompt box", statusLine + QStringLiteral("\n\n"), false, false},
        {"at rest", QStringLiteral("\u2022 Done.\n\n") + promptBox, false, false},
        {"an approval", approval, false, true},
        {"an approval printed by an agent at rest", approvalPrinted, false, false},
        {"nothing", QString(), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodexScreenAttribution::showsTurnRunning(c.screen), c.running) << c.name;
        EXPECT_EQ(CodexScreenAttribution::showsApproval(c.screen), c.approval) << c.name;
        EXPECT_EQ(CodexScreenAttribution::shows(Sign::turnRunning, c.screen), c.running) << c.name;
        EXPECT_EQ(CodexScreenAttribution::shows(Sign::approval, c.screen), c.approval) << c.name;
    }
}

// A session is tied to a terminal only when the same single screen shows
// the sign on two looks in a row.
TEST(CodexScreenAttributionTest, TheSameSingleScreenOnTwoLooksInARowTiesTheSession)
{
    const ProcessKey first {11, 100};
    const ProcessKey second {12, 100};
    const auto look = [&](std::optional<QString> one, std::optional<QString> two) {
        return QList<Seen> {{first, std::move(one)}, {second, std::move(two)}};
    };
    const QString rest = QStringLiteral("\u2022 Done.\n\n") + promptBox;
    const struct {
        const char* name;
        QList<QList<Seen>> looks;
        std::optional<ProcessKey> tied;
        bool again; // whether another look may tell more after the last
    } cases[] = {
        {"one look", {look(running, rest)}, std::nullopt, true},
        {"two looks", {look(running, rest), look(running, rest)}, first, false},
        {"two looks, the other screen unreadable", {look(rest, std::nullopt), look(rest, std::nullopt)}, std::nullopt,
            true},
        {"two screens at once", {look(running, running), look(running, running)}, std::nullopt, true},
        {"one screen, then the other", {look(running, rest), look(rest, running)}, std::nullopt, true},
        {"one screen, then the other, then it again", {look(running, rest), look(rest, running), look(rest, running)},
            second, false},
        {"one, then two at once, then one", {look(running, rest), look(running, running), look(running, rest)},
            std::nullopt, true},
        {"a gap between two looks", {look(running, rest), look(rest, rest), look(running, rest)}, std::nullopt, true},
        {"printed text on two looks", {look(idlePrinted, rest), look(idlePrinted, rest)}, std::nullopt, true},
        {"no screen readable", {look(std::nullopt, std::nullopt)}, std::nullopt, false},
        {"tied for good", {look(running, rest), look(running, rest), look(rest, running), look(rest, running)}, first, false},
    };
    for (const auto& c : cases) {
        CodexScreenAttribution attribution(Sign::turnRunning);
        for (const QList<Seen>& seen : c.looks)
            attribution.look(seen);
        EXPECT_EQ(attribution.tied(), c.tied) << c.name;
        EXPECT_EQ(attribution.worthAnotherLook(), !c.tied && c.again) << c.name;
    }

    CodexScreenAttribution approvals(Sign::approval);
    approvals.look(look(approvalPrinted, approval));
    approvals.look(look(approvalPrinted, approval));
    EXPECT_EQ(approvals.tied(), second);
}

} // namespace
} // namespace pomarel
