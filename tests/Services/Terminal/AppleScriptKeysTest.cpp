#include "Platform/ToolPaths.h"
#include "Services/Terminal/AppleTerminalKeys.h"
#include "Services/Terminal/GhosttyKeys.h"
#include "Services/Terminal/ITermKeys.h"
#include "Support/TmuxServer.h"

#include <gtest/gtest.h>

using namespace pomarel;
using namespace std::chrono_literals;

TEST(AppleScriptKeysTest, ScriptsTakeTheirValuesAsArgumentsNeverInTheirSource)
{
    // Values reach the script through argv. Text with quotes or line breaks therefore stays data
    // and cannot become part of the program.
    const QStringList terminal = AppleTerminalKeys::script().split(QLatin1Char('\n'));
    // The exact length is asserted first, because the indexes below are only valid for a script of
    // this size.
    ASSERT_EQ(terminal.size(), 29);
    EXPECT_EQ(terminal[0], QStringLiteral("on run argv"));
    EXPECT_EQ(terminal[11],
        QStringLiteral("                    if tty of t is (item 2 of argv) then set end of pmFound to {contents of w, "
                       "contents of t}"));
    EXPECT_EQ(terminal[25],
        QStringLiteral("            return \"ok\" & linefeed & pmIndex & linefeed & (id of pmWindow) & linefeed & pmName"));

    const QStringList iTerm = ITermKeys::script().split(QLatin1Char('\n'));
    ASSERT_EQ(iTerm.size(), 30);
    EXPECT_EQ(iTerm[25], QStringLiteral("            tell pmSession to write text (item 3 of argv) newline NO"));
    EXPECT_EQ(iTerm[29], QStringLiteral("end run"));

    const QStringList ghostty = GhosttyKeys::script().split(QLatin1Char('\n'));
    ASSERT_EQ(ghostty.size(), 39);
    EXPECT_EQ(ghostty[3], QStringLiteral("    return pmMark is 10035 or (pmMark \u2265 10240 and pmMark \u2264 10495)"));
    EXPECT_TRUE(ghostty[5].isEmpty() && ghostty[10].isEmpty());
    EXPECT_EQ(ghostty[31],
        QStringLiteral("                    if (perform action (\"text:\" & (item 3 of argv)) on t) then return \"ok\""));
}

TEST(AppleScriptKeysTest, GhosttyTextIsEscapedByteByByte)
{
    // A backslash is doubled and a carriage return becomes \x0d, so neither is taken as the start
    // of an escape.
    EXPECT_EQ(GhosttyKeys::zig(QStringLiteral("\\\r")), QStringLiteral("\\\\\\x0d"));
    // Printable ASCII stays as it is. Other characters are escaped by their UTF-8 bytes, so one
    // accented letter gives two escapes.
    EXPECT_EQ(GhosttyKeys::zig(QStringLiteral("ok \x1b\u00e9")), QStringLiteral("ok \\x1b\\xc3\\xa9"));
    EXPECT_EQ(GhosttyKeys::zig(QStringLiteral("~\x7f")), QStringLiteral("~\\x7f"));
}

TEST(AppleScriptKeysTest, WithoutAppleScriptNothingRunsAndNothingIsTyped)
{
    test::TmuxServer tmux;
    if (!tmux.isUsable())
        GTEST_SKIP() << "tmux is not installed";
    const auto pane = tmux.start({QStringLiteral("/bin/cat")});
    ASSERT_TRUE(pane);
    // The rest of the test depends on this: it describes a computer without osascript.
    ASSERT_FALSE(ToolPaths::find(Tool::Osascript));
    int calls = 0;
    const CommandRunner counting = [&calls](const QString&, const QStringList&, const std::optional<QByteArray>&) {
        ++calls;
        // The answer looks like a success, so a class that did call the runner would be noticed by
        // its result as well as by the count.
        return std::optional<ProcessRunner::Result>(ProcessRunner::Result {"ok\nscreen", {}, 0});
    };
    AppleTerminalKeys terminal(pane->tty, pane->process, counting);
    ITermKeys iTerm(pane->tty, pane->process, counting);
    GhosttyKeys ghostty(QStringLiteral("/work/app"), pane->tty, pane->process, counting);
    // Going through the base class runs the same three calls on each terminal. finish() has to be
    // harmless even though nothing was started.
    for (KeyTerminal* keys : std::initializer_list<KeyTerminal*> {&terminal, &iTerm, &ghostty}) {
        EXPECT_FALSE(keys->screen());
        EXPECT_FALSE(keys->send(QStringLiteral("1")));
        keys->finish();
    }
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(terminal.takesText());
    EXPECT_EQ(ghostty.pace(), 800ms);
}
