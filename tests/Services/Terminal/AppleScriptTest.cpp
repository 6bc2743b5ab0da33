/*
 * Checks how prompts reach the macOS terminal apps through osascript, without running it. A fake
 * CommandRunner records each argument list and hands back scripted results; it is passed to
 * AppleScript::run or to a prompt adapter, and the recorded lists and returned PromptBlock are
 * then compared. The fixture first points ToolPaths at a file of its own, because a run without a
 * known osascript fails before it reaches the runner. The iTerm send test also needs a real tmux
 * pane, since that adapter runs nothing unless the agent's process holds the terminal.
 */
#include "Services/Terminal/AppleScript.h"

#include "Platform/TerminalForeground.h"
#include "Platform/ToolPaths.h"
#include "Services/Terminal/AppleTerminalPromptAdapter.h"
#include "Services/Terminal/GhosttyPromptAdapter.h"
#include "Services/Terminal/ITermPromptAdapter.h"
#include "Services/Terminal/KeyTerminals.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"
#include "Support/TmuxServer.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {

using Result = std::optional<ProcessRunner::Result>;

// Stands in for osascript, which this system does not have: records each
// command line and answers with the next scripted result.
struct FakeOsascript {
    // One list per run, without the program name: index 0 is "-e", 1 the script, 2 "--", and the
    // script's own arguments start at 3. This is why the tests below compare from mid(2) or
    // mid(3).
    QList<QStringList> calls;
    // Taken from the front, one for each run. Once the list is empty, a further run gets an empty
    // Result, the same as a process that could not be started.
    QList<Result> answers;

    // The returned runner keeps a pointer to this object, so the fake must stay in place for as
    // long as an adapter holds the runner.
    CommandRunner runner()
    {
        return [this](const QString& exe, const QStringList& args, const std::optional<QByteArray>& input) -> Result {
            EXPECT_EQ(exe, AppleScript::osascript());
            // Script and arguments go on the command line, so nothing may be sent on standard
            // input.
            EXPECT_FALSE(input);
            calls.append(args);
            return answers.isEmpty() ? Result() : answers.takeFirst();
        };
    }
};

// A process that ran to its end, whatever its status. A run that never started is the empty
// Result() instead.
Result exited(int status, QByteArray output = {}, QByteArray errors = {})
{
    return ProcessRunner::Result {std::move(output), std::move(errors), status};
}

// An osascript in place (a stand-in file: the fake runner never runs it).
class AppleScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // File, mode and override must be ready in this order before the final check looks the
        // tool up. If an assertion fails here, gtest skips the test body but still calls TearDown.
        m_home.write(QStringLiteral("bin/osascript"), "#!/bin/sh\nexit 1\n");
        const QString path = m_home.file(QStringLiteral("bin/osascript"));
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ToolPaths::setOverride(Tool::Osascript, {path});
        ASSERT_EQ(AppleScript::osascript(), path);
    }
    // The override is shared by the whole process. Left in place, it would point later tests at a
    // deleted folder and break the test that expects no osascript.
    void TearDown() override { ToolPaths::clearOverride(Tool::Osascript); }

private:
    // A member, not a local of SetUp, because the overriding path must exist until the test is
    // over.
    test::TempHome m_home;
};

} // namespace

// Needs a host without osascript and no override left behind, which the first assertion makes sure
// of. The empty call list shows that the failure comes from the lookup and not from the runner.
TEST(AppleScriptNoTool, WithoutOsascriptEveryRunFailsWithoutRunningAnything)
{
    ASSERT_EQ(AppleScript::osascript(), std::nullopt);
    FakeOsascript fake;
    EXPECT_EQ(AppleScript::run(QStringLiteral("return 1"), {}, fake.runner(), {}),
        (std::variant<QString, PromptBlock>(PromptBlock::sendFailed)));
    const AppleTerminalPromptAdapter terminal(QStringLiteral("/dev/pts/1"), {}, fake.runner());
    EXPECT_EQ(terminal.check(), PromptBlock::sendFailed);
    EXPECT_EQ(terminal.screen(), std::nullopt);
    EXPECT_TRUE(fake.calls.isEmpty());
}

// Put into the script's source, this text would close the string literal and run a shell command.
// As an item of argv it stays data, and the "--" keeps osascript from reading it as an option. The
// answer "ok\n" comes back as "ok", without its line end.
TEST_F(AppleScriptTest, UserTextTravelsOnlyAsArgumentsAfterTheScript)
{
    FakeOsascript fake;
    fake.answers = {exited(0, "ok\n")};
    const QString hostile = QStringLiteral("\" & (do shell script \"id\") & \"");
    EXPECT_EQ(AppleScript::run(
                  QStringLiteral("on run argv\nreturn item 1 of argv\nend run"), {hostile, "b"}, fake.runner(), {}),
        (std::variant<QString, PromptBlock>(QStringLiteral("ok"))));
    ASSERT_EQ(fake.calls.size(), 1);
    EXPECT_EQ(fake.calls[0],
        QStringList({"-e", "on run argv\nreturn item 1 of argv\nend run", "--", hostile, QStringLiteral("b")}));
}

// The error number in the output is looked at before the lock state: -1743 on a locked Mac is
// still automationDenied, while -600 is macLocked when locked and sendFailed when not. A run that
// never started is sendFailed.
TEST_F(AppleScriptTest, FailuresMapToReasons)
{
    struct Case {
        const char* what;
        Result result;
        bool locked;
        PromptBlock expected;
    };
    const Case cases[] = {
        {"not started", Result(), false, PromptBlock::sendFailed},
        {"not allowed", exited(1, {}, "execution error: Not authorized (-1743)"), false, PromptBlock::automationDenied},
        {"not allowed, locked", exited(1, {}, "(-1743)"), true, PromptBlock::automationDenied},
        {"no permission prompt", exited(1, {}, "error (-10004)"), false, PromptBlock::automationDenied},
        {"other error, locked", exited(1, {}, "execution error (-600)"), true, PromptBlock::macLocked},
        {"other error", exited(1, {}, "execution error (-600)"), false, PromptBlock::sendFailed},
    };
    for (const Case& c : cases) {
        FakeOsascript fake;
        fake.answers = {c.result};
        EXPECT_EQ(AppleScript::run(QStringLiteral("x"), {}, fake.runner(), [&c] { return c.locked; }),
            (std::variant<QString, PromptBlock>(c.expected)))
            << c.what;
    }
}

// These scripts exit with 0 even when they find no terminal, so the printed word decides. "ok"
// means no block, and an unknown word such as "something" counts as noTerminal, never as success.
TEST_F(AppleScriptTest, ScriptAnswersBecomeReasons)
{
    struct Case {
        QByteArray answer;
        std::optional<PromptBlock> expected;
    };
    for (const Case& c : {Case {"ok\n", std::nullopt}, Case {"ambiguous", PromptBlock::ambiguousTerminal},
             Case {"notfound", PromptBlock::noTerminal}, Case {"something", PromptBlock::noTerminal}}) {
        FakeOsascript fake;
        fake.answers = {exited(0, c.answer)};
        const GhosttyPromptAdapter ghostty(QStringLiteral("/home/u/project/"), {}, fake.runner());
        EXPECT_EQ(ghostty.check(), c.expected) << c.answer.toStdString();
        ASSERT_EQ(fake.calls.size(), 1);
        EXPECT_EQ(fake.calls[0].mid(2), QStringList({"--", "find", "/home/u/project/"}));
    }
    // A screen answer of "notfound" is no screen; any other is its last lines.
    FakeOsascript fake;
    fake.answers = {exited(0, "notfound\n"), exited(0, "line 1  \nline 2\n\n\n")};
    const ITermPromptAdapter iterm(QStringLiteral("/dev/pts/4"), {}, fake.runner());
    EXPECT_EQ(iterm.screen(), std::nullopt);
    EXPECT_EQ(iterm.screen(), QStringLiteral("line 1\nline 2"));
    EXPECT_EQ(fake.calls[1].mid(3), QStringList({"screen", "/dev/pts/4"}));
}

// The quote in the path makes it invalid. The refusal must come before the confirm callback and
// before the first run, so both traces stay empty.
TEST_F(AppleScriptTest, TerminalRefusesABadDevicePathBeforeAnythingElse)
{
    FakeOsascript fake;
    bool confirmed = false;
    const AppleTerminalPromptAdapter terminal(QStringLiteral("/dev/pts/1\" & quit"), {}, fake.runner());
    EXPECT_EQ(terminal.send(QStringLiteral("hi"),
                  [&] {
                      confirmed = true;
                      return std::optional<PromptBlock>();
                  }),
        PromptBlock::noTerminal);
    EXPECT_FALSE(confirmed);
    EXPECT_TRUE(fake.calls.isEmpty());
}

// The agent must hold its terminal: a tmux pane gives a real one here.
TEST_F(AppleScriptTest, ITermPastesThenStopsAtTheConfirmWithoutEnter)
{
    test::TmuxServer server;
    if (!server.isUsable())
        GTEST_SKIP() << "tmux is not installed";
    const auto pane = server.start({QStringLiteral("/bin/cat")});
    ASSERT_TRUE(pane);
    // A new pane may need a moment before cat holds its tty. Without this wait the first send
    // could return noTerminal.
    ASSERT_TRUE(test::eventually(
        [&] { return TerminalForeground::holds(pane->process.pid, pane->process.startSec, pane->tty); }));
    FakeOsascript fake;
    // Two answers are ready though one run is expected. A wrongly sent Enter would then succeed,
    // and the call count below would show it.
    fake.answers = {exited(0, "ok"), exited(0, "ok")};
    const ITermPromptAdapter iterm(pane->tty, pane->process, fake.runner());
    // The confirm is asked between paste and Enter. Its inDialog is returned as it is and Enter is
    // held back. The paste end marker in the text is stripped, so only "do it" is pasted.
    EXPECT_EQ(iterm.send(QStringLiteral("do it\x1b[201~"), [] { return std::optional(PromptBlock::inDialog); }),
        PromptBlock::inDialog);
    ASSERT_EQ(fake.calls.size(), 1);
    EXPECT_EQ(fake.calls[0].mid(2), QStringList({"--", "paste", pane->tty, "do it"}));

    fake.calls.clear();
    fake.answers = {exited(0, "ok"), exited(0, "ok")};
    // A confirm without a block lets the second step run: "paste" first, then "enter", which
    // carries the tty but no text.
    EXPECT_EQ(iterm.send(QStringLiteral("go"), [] { return std::optional<PromptBlock>(); }), std::nullopt);
    ASSERT_EQ(fake.calls.size(), 2);
    EXPECT_EQ(fake.calls[1].mid(3), QStringList({"enter", pane->tty}));

    // Another process's terminal: nothing is run.
    fake.calls.clear();
    // The pid is right but the start second is off by one. A pid can be reused, so both must match
    // before the agent counts as the holder of the terminal.
    const ITermPromptAdapter stranger(
        pane->tty, ProcessKey {pane->process.pid, pane->process.startSec + 1}, fake.runner());
    EXPECT_EQ(
        stranger.send(QStringLiteral("go"), [] { return std::optional<PromptBlock>(); }), PromptBlock::noTerminal);
    EXPECT_TRUE(fake.calls.isEmpty());
}

// Runs no script, only pins the texts. Item 1 of argv is the command and item 3 the text to type,
// so user text never has to be built into the source.
TEST(AppleScriptText, ScriptsAreFixedTextsThatReadTheirArguments)
{
    const QString terminal = AppleTerminalPromptAdapter::script();
    const QString iterm = ITermPromptAdapter::script();
    const QString ghostty = GhosttyPromptAdapter::script();
    // Both scripts call "my pasted(...)", so the handler must be part of the same source.
    EXPECT_TRUE(terminal.startsWith(AppleScript::pastedHandler()));
    EXPECT_TRUE(iterm.startsWith(AppleScript::pastedHandler()));
    EXPECT_TRUE(AppleScript::pastedHandler().contains(
        QStringLiteral("return pmEscape & \"[200~\" & pmText & pmEscape & \"[201~\"")));
    EXPECT_TRUE(terminal.contains(QStringLiteral("tell application id \"com.apple.Terminal\"")));
    EXPECT_TRUE(terminal.contains(QStringLiteral("do script (my pasted(item 3 of argv)) in t")));
    EXPECT_TRUE(terminal.contains(QStringLiteral("if (item 1 of argv) is \"screen\" then return history of t")));
    EXPECT_TRUE(iterm.contains(QStringLiteral("tell s to write text (my pasted(item 3 of argv)) newline NO")));
    EXPECT_TRUE(iterm.contains(QStringLiteral("if (item 1 of argv) is \"screen\" then return contents of s")));
    EXPECT_TRUE(
        ghostty.contains(QStringLiteral("return pmMark is 10035 or (pmMark \u2265 10240 and pmMark \u2264 10495)")));
    EXPECT_TRUE(ghostty.contains(QStringLiteral("                considering case\n")));
    EXPECT_TRUE(ghostty.contains(QStringLiteral("input text (item 3 of argv) to t")));
    // The line counts make an edit to a script fail here until the number is changed on purpose.
    EXPECT_EQ(terminal.count(u'\n'), 22);
    EXPECT_EQ(iterm.count(u'\n'), 27);
    EXPECT_EQ(ghostty.count(u'\n'), 40);
    for (const QString& script : {terminal, iterm, ghostty}) {
        EXPECT_TRUE(script.contains(QStringLiteral("with timeout of 15 seconds")));
        EXPECT_TRUE(script.endsWith(QStringLiteral("    return \"notfound\"\nend run\n")));
    }
}
