/*
 * Drives the real Claude Code in tmux against a model server of the test's own, answers its
 * dialogs through TerminalAsks and checks the effect outside the service: a marker file, or what
 * the screen shows. A test skips if the program cannot be had; otherwise it calls start, which
 * brings up the server, the session and the service and submits the prompt, then offered, which
 * looks until there is an ask, then answer with that ask's id. The `rows` list ties these
 * together: start fills it, the service reads it through a callback, and offered adds the session
 * id to it, so start has to come first.
 */
#include "Platform/ForeignFile.h"
#include "Platform/ProcFs.h"
#include "Platform/ToolPaths.h"
#include "Services/Agents/ClaudeSessionReader.h"
#include "Services/Asks/TerminalAsks.h"
#include "Services/Processes/ProcessRunner.h"
#include "Services/Hooks/ShellQuote.h"
#include "Support/ClaudeCodeAgent.h"
#include "Support/TempHome.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace std::chrono_literals;
using test::ClaudeCodeAgent::waitFor;
using Choice = RelayMessage::AnswerChoice;

namespace {

// Returns what the future delivers. Not being finished within 45 s is recorded as a failure but
// does not leave the function, and result() then waits for the future itself.
template <typename T> T wait(QFuture<T> future)
{
    EXPECT_TRUE(waitFor([&] { return future.isFinished(); }, 45s));
    // A void future has no result to hand back, so this part is not compiled for it.
    if constexpr (!std::is_void_v<T>)
        return future.result();
}

// The real Claude Code in a private tmux server and home, with the service
// looking at it through the real key terminals and session files.
struct RealAgent {
    // Declared first because `work` is built from it. Members go in reverse order, so the service
    // ends before the rows it reads, and claude before its server and home.
    test::TempHome home;
    QString work = home.file(QStringLiteral("work"));
    std::unique_ptr<test::ClaudeCodeModelServer> server;
    std::unique_ptr<test::ClaudeCodeSession> claude;
    QList<AgentRow> rows;
    std::unique_ptr<TerminalAsks> asks;

    // Starts claude and asks it `prompt`; false (with a failure) when it
    // cannot be had.
    bool start(const QString& program, std::unique_ptr<test::ClaudeCodeModelServer> model, const QString& prompt)
    {
        server = std::move(model);
        if (!QDir().mkpath(work) || !server->port()) {
            ADD_FAILURE() << "the model server did not start: " << server->errors().toStdString();
            return false;
        }
        // The working folder and the server's port have to exist by now, as claude is started in
        // the one and pointed at the other.
        claude = std::make_unique<test::ClaudeCodeSession>(program, home.path(), work, server->baseURL());
        if (!claude->pid() || !claude->waitUntilReady(25s)) {
            ADD_FAILURE() << "claude did not show its prompt:\n" << claude->screen().toStdString();
            return false;
        }
        // Asks tmux for the pane's id and terminal device. The socket given with -S selects the
        // private server, so a tmux the developer has open is not touched, and -p prints the
        // answer instead of showing it in the status line.
        const auto pane = ProcessRunner::run(*ToolPaths::find(Tool::Tmux),
            {QStringLiteral("-S"), claude->socket(), QStringLiteral("display-message"), QStringLiteral("-p"),
                QStringLiteral("-t"), QStringLiteral("claude"), QStringLiteral("#{pane_id} #{pane_tty}")},
            std::nullopt, 5s);
        // A good answer looks like "%0 /dev/pts/3" and splits into two fields. A run that failed
        // gives an empty list, which the size check below catches as well.
        const QStringList fields = pane ? QString::fromUtf8(pane->output).trimmed().split(u' ') : QStringList();
        const auto stat = ProcFs::readStat(*claude->pid());
        if (fields.size() != 2 || !stat) {
            ADD_FAILURE() << "the pane cannot be named";
            return false;
        }
        AgentRow row;
        row.pid = *claude->pid();
        // The start time goes with the pid to tell this process from a later one that gets the
        // same pid.
        row.startSec = ProcFs::startSecFromTicks(stat->startTicks);
        row.kind = AgentKind::claude;
        // For example "/dev/pts/3" becomes "pts/3".
        row.edit().tty = fields[1].mid(5); // without "/dev/"
        row.edit().terminal = TerminalLocator::Tmux {claude->socket(), fields[0], {}};
        // Set by hand, since nothing in this test refreshes the rows.
        row.status = AgentStatus::waiting;
        row.edit().cwd = work;
        rows = {row};
        // The callback hands out `rows` as it is at each call, so the session id added later is
        // seen. Offering is switched on throughout, and no hook is said to hold an ask.
        asks = std::make_unique<TerminalAsks>(
            TerminalAsks::Environment::live(), [this] { return rows; }, [] { return true; },
            [](const TerminalAsks::Member&) { return false; });
        // Comes last, so the service is in place before a dialog can appear.
        claude->submit(prompt);
        return true;
    }

    // Looks until an ask is offered.
    std::optional<RelayMessage::PendingAsk> offered()
    {
        const QString sessions = home.file(QStringLiteral(".claude/sessions/%1.json").arg(rows.first().pid));
        waitFor(
            [&] {
                // The session id comes from claude's own file, named after its pid. A file that is
                // absent or does not parse yet is tried again in the next round, and once an id is
                // found the file is left alone.
                if (!rows.first().claudeSessionId()) {
                    const auto bytes = ForeignFile::readRegularFile(sessions, ClaudeSessionReader::maxFileBytes);
                    if (const auto session = bytes ? ClaudeSessionReader::parse(*bytes) : std::nullopt)
                        rows.first().edit().claudeSessionId = session->sessionId;
                }
                // The patient look, which waits for a dialog that is still too new instead of
                // passing it by.
                wait(asks->look(rows.first(), true));
                return asks->current(rows.first().member()).has_value();
            },
            45s);
        // Still empty if the time ran out; the tests then fail and print the screen.
        return asks->current(rows.first().member());
    }
};

// No value when the program cannot be used here; the tests then skip and ask installForTest again
// for the reason.
std::optional<QString> program()
{
    const test::ClaudeCodeAgent::ForTest installed = test::ClaudeCodeAgent::installForTest();
    if (installed.program.isEmpty())
        return std::nullopt;
    return installed.program;
}

} // namespace

// Its Bash permission dialog is an ask with the command and the dialog's own
// choices; allowing it through the service runs the command.
TEST(TerminalAsksClaudeCodeTest, AllowedBashCommandRuns)
{
    const auto claude = program();
    if (!claude)
        GTEST_SKIP() << test::ClaudeCodeAgent::installForTest().skipReason;
    RealAgent agent;
    // A temporary path may need quoting, so the command and the expected summary are both built
    // with ShellQuote::word.
    const QString marker = QDir(agent.work).filePath(QStringLiteral("allowed"));
    ASSERT_TRUE(agent.start(*claude,
        std::make_unique<test::ClaudeCodeModelServer>(QStringLiteral("touch ") + ShellQuote::word(marker)),
        QStringLiteral("Make the marker")));
    const auto ask = agent.offered();
    ASSERT_TRUE(ask) << "no ask; the pane shows:\n" << agent.claude->screen().toStdString();
    EXPECT_EQ(ask->kind, RelayMessage::PendingAsk::Kind::permission);
    EXPECT_EQ(ask->tool, "Bash");
    EXPECT_EQ(ask->summary, QStringLiteral("touch ") + ShellQuote::word(marker));
    EXPECT_EQ(ask->always, agent.work); // "Yes, and always allow access to <folder> from this project"
    // Shows that nothing ran before the answer; otherwise the marker found later would prove
    // nothing.
    EXPECT_FALSE(QFileInfo::exists(marker));

    const AnswerResult result = wait(agent.asks->answer(ask->askId, agent.rows.first().member(), Choice::allow()));
    EXPECT_EQ(result, AnswerResult::success(QStringLiteral("Claude Code \u00B7 work")));
    // A successful answer says that the keys were typed, not that the command has run, so the
    // marker is waited for.
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(marker); }, 30s)) << agent.claude->screen().toStdString();
}

TEST(TerminalAsksClaudeCodeTest, DeniedBashCommandDoesNotRun)
{
    const auto claude = program();
    if (!claude)
        GTEST_SKIP() << test::ClaudeCodeAgent::installForTest().skipReason;
    RealAgent agent;
    const QString marker = QDir(agent.work).filePath(QStringLiteral("denied"));
    ASSERT_TRUE(agent.start(*claude,
        std::make_unique<test::ClaudeCodeModelServer>(QStringLiteral("touch ") + ShellQuote::word(marker)),
        QStringLiteral("Make the marker")));
    const auto ask = agent.offered();
    ASSERT_TRUE(ask) << "no ask; the pane shows:\n" << agent.claude->screen().toStdString();
    const AnswerResult result = wait(agent.asks->answer(ask->askId, agent.rows.first().member(), Choice::deny()));
    EXPECT_TRUE(result.ok());
    // Wait until claude reports the interruption before looking for the marker: a look right after
    // the answer would also pass with the command about to run.
    EXPECT_TRUE(waitFor([&] { return agent.claude->screen().contains(QStringLiteral("Interrupted")); }, 15s))
        << agent.claude->screen().toStdString();
    EXPECT_FALSE(QFileInfo::exists(marker));
}

// Its question tool page is read as a question, and the chosen option is
// what Claude Code records.
TEST(TerminalAsksClaudeCodeTest, QuestionPageIsAnsweredWithTheChosenOption)
{
    const auto claude = program();
    if (!claude)
        GTEST_SKIP() << test::ClaudeCodeAgent::installForTest().skipReason;
    RealAgent agent;
    // Given to the model server in place of a command, so claude opens its question page.
    const JSONValue questions = *JSONValue::parse(R"({"questions":[{"question":"Which color should the button be?",
        "header":"Color","multiSelect":false,"options":[{"label":"Red","description":"A warm color"},
        {"label":"Blue","description":"A cool color"}]}]})");
    ASSERT_TRUE(agent.start(
        *claude, std::make_unique<test::ClaudeCodeModelServer>(QString(), QString(), questions), QStringLiteral("Ask me")));
    const auto ask = agent.offered();
    ASSERT_TRUE(ask) << "no ask; the pane shows:\n" << agent.claude->screen().toStdString();
    EXPECT_EQ(ask->kind, RelayMessage::PendingAsk::Kind::question);
    // One page is required, since the answer below has a single entry.
    ASSERT_TRUE(ask->questions && ask->questions->size() == 1);
    const AnswerResult result = wait(agent.asks->answer(
        ask->askId, agent.rows.first().member(), Choice::withAnswers({{{QStringLiteral("Blue")}, std::nullopt}})));
    EXPECT_TRUE(result.ok());
    // The arrow matters: "Blue" alone is also on screen as an option before it is chosen.
    EXPECT_TRUE(waitFor([&] { return agent.claude->screen().contains(QStringLiteral("\u2192 Blue")); }, 15s))
        << agent.claude->screen().toStdString();
}
