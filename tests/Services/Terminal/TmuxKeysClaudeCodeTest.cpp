/*
 * Starts the installed Claude Code in tmux with a test model server that has it run one mkdir,
 * then reads and answers the permission dialog through TmuxKeys. The folder is the evidence: it
 * must be absent while the dialog shows and present after key 1. The order of the setup matters,
 * since the session needs the server's address and the key terminal needs the running session's
 * pane and pid.
 */
#include "Services/Terminal/TmuxKeys.h"

#include "Platform/ProcFs.h"
#include "Platform/ToolPaths.h"
#include "Services/Processes/ProcessRunner.h"
#include "Services/Hooks/ShellQuote.h"
#include "Services/Terminal/KeyTerminals.h"
#include "Support/ClaudeCodeAgent.h"
#include "Support/TempHome.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace std::chrono_literals;
using test::ClaudeCodeAgent::waitFor;

TEST(TmuxKeysClaudeCodeTest, ReadsThePermissionDialogAndAnswersIt)
{
    const test::ClaudeCodeAgent::ForTest installed = test::ClaudeCodeAgent::installForTest();
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;
    const std::optional<QString> tmux = ToolPaths::find(Tool::Tmux);
    ASSERT_TRUE(tmux);

    test::TempHome home;
    const QString work = home.file(QStringLiteral("work"));
    ASSERT_TRUE(QDir().mkpath(work));
    const QString marker = QDir(work).filePath(QStringLiteral("made-by-claude"));
    // Quoted so that the path stays one shell word whatever characters the temporary folder has in
    // it.
    test::ClaudeCodeModelServer server(QStringLiteral("mkdir ") + ShellQuote::word(marker));
    ASSERT_TRUE(server.port()) << "the model server did not start: " << server.errors().toStdString();

    test::ClaudeCodeSession claude(installed.program, home.path(), work, server.baseURL());
    ASSERT_TRUE(claude.pid()) << "claude could not be started in tmux";
    ASSERT_TRUE(claude.waitUntilReady(25s)) << "claude did not show its prompt:\n" << claude.screen().toStdString();

    // The pane as the terminal locator knows it.
    const auto pane = ProcessRunner::run(*tmux,
        {QStringLiteral("-S"), claude.socket(), QStringLiteral("display-message"), QStringLiteral("-p"),
            QStringLiteral("-t"), QStringLiteral("claude"), QStringLiteral("#{pane_id} #{pane_tty}")},
        std::nullopt, 5s);
    ASSERT_TRUE(pane && pane->status == 0);
    const QStringList fields = QString::fromUtf8(pane->output).trimmed().split(QLatin1Char(' '));
    // The output is the pane id and its tty with a space between, such as "%0 /dev/pts/3".
    ASSERT_EQ(fields.size(), 2);
    const auto stat = ProcFs::readStat(*claude.pid());
    ASSERT_TRUE(stat);
    TmuxKeys keys(*tmux, claude.socket(), fields[0], fields[1],
        ProcessKey {*claude.pid(), ProcFs::startSecFromTicks(stat->startTicks)}, KeyTerminals::runner(20s));

    claude.submit(QStringLiteral("Make the test folder"));
    // The Bash permission dialog, read through the key terminal.
    QString shown;
    ASSERT_TRUE(waitFor(
        [&] {
            shown = keys.screen().value_or(QString());
            // "1. Yes" alone could belong to another dialog; mkdir ties it to the command under
            // test.
            return shown.contains(QStringLiteral("1. Yes")) && shown.contains(QStringLiteral("mkdir"));
        },
        45s))
        << "no permission dialog; the pane shows:\n"
        << claude.screen().toStdString();
    EXPECT_FALSE(QFileInfo::exists(marker));

    // Its answer key runs the command. The dialog may take a moment after it
    // shows before it listens, so the key is pressed again while it still shows.
    bool ran = false;
    for (int attempt = 0; attempt < 5 && !ran; ++attempt) {
        // Once the dialog has gone, another 1 would be typed into whatever took its place.
        if (!keys.screen().value_or(QString()).contains(QStringLiteral("1. Yes")))
            break;
        ASSERT_TRUE(keys.send(QStringLiteral("1")));
        ran = waitFor([&] { return QFileInfo::exists(marker); }, 4s);
    }
    // Also covers a loop that ended because the dialog closed before the folder appeared.
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(marker); }, 30s))
        << "the command did not run; the pane shows:\n"
        << claude.screen().toStdString();
}
