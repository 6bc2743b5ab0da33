// The real Claude Code CLI, offline against a scripted model server, with the
// permission relay hook installed: its Bash permission request is held for
// the phone, and the phone's answer decides whether the command runs. With
// no phone, claude asks in its own dialog.

#include "Platform/ProcFs.h"
#include "Services/Hooks/AgentEventURL.h"
#include "Services/Hooks/HookInstaller.h"
#include "Services/Hooks/HookServer.h"
#include "Services/Hooks/HookSocket.h"
#include "Services/Asks/PendingAsks.h"
#include "Services/Hooks/ShellQuote.h"
#include "Support/ClaudeCodeAgent.h"
#include "Support/TempHome.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

using namespace std::chrono_literals;
using Choice = RelayMessage::AnswerChoice;
using test::ClaudeCodeAgent::waitFor;

TEST(PendingAsksClaudeCodeTest, ThePhoneAnswersClaudesPermissionRequest)
{
    const test::ClaudeCodeAgent::Installed installed = test::ClaudeCodeAgent::install(55s);
    if (installed.program.isEmpty()) {
        GTEST_SKIP() << "Claude Code " << test::ClaudeCodeAgent::version
                     << " could not be installed with npm (is the npm registry in reach?): "
                     << installed.problem.toStdString();
    }
    test::TempHome home;
    const QString work = home.file(QStringLiteral("work"));
    ASSERT_TRUE(QDir().mkpath(work));
    const QString marker = QDir(work).filePath(QStringLiteral("made-by-claude"));

    // Only the permission relay matters here; the URL hooks run a no-op.
    const std::optional<AgentEventURL::Hook> claudeHooks = test::ClaudeCodeAgent::permissionHooks();
    ASSERT_TRUE(claudeHooks);
    ASSERT_FALSE(HookInstaller::apply(*claudeHooks, home.path()));

    QList<AgentRow> rows;
    bool offering = true;
    PendingAsks asks(
        PendingAsks::Environment::live(), [&] { return rows; }, [&] { return offering; });
    QObject context;
    HookConnection::Handlers handlers;
    handlers.request = [&](HookRequest request, std::shared_ptr<HookReplying> connection) {
        asks.receive(request, std::move(connection));
    };
    HookServer hookServer(HookSocket::path(), handlers, &context);
    ASSERT_FALSE(hookServer.start());

    test::ClaudeCodeModelServer model(QStringLiteral("mkdir ") + ShellQuote::word(marker));
    ASSERT_TRUE(model.port()) << "the model server did not start: " << model.errors().toStdString();
    // Each case starts a claude of its own: the scripted model asks for the
    // command once per conversation.
    AgentRow row;
    const auto startClaude = [&]() -> std::unique_ptr<test::ClaudeCodeSession> {
        auto claude = std::make_unique<test::ClaudeCodeSession>(installed.program, home.path(), work, model.baseURL());
        if (!claude->pid())
            return nullptr;
        row.pid = *claude->pid();
        row.kind = AgentKind::claude;
        row.startSec = ProcFs::startSecFromTicks(ProcFs::readStat(row.pid)->startTicks);
        row.edit().cwd = work;
        rows = {row};
        EXPECT_TRUE(claude->waitUntilReady(25s)) << "claude did not show its prompt:\n"
                                                 << claude->screen().toStdString();
        claude->submit(QStringLiteral("Make the test folder"));
        return claude;
    };
    const auto answerNextAsk = [&](const Choice& choice) -> std::optional<AnswerResult> {
        if (!waitFor([&] { return !asks.held().isEmpty(); }, 45s))
            return std::nullopt;
        const auto ask = asks.current(row.member());
        EXPECT_TRUE(ask);
        if (!ask)
            return std::nullopt;
        EXPECT_EQ(ask->tool, "Bash");
        EXPECT_EQ(ask->summary, QStringLiteral("mkdir ") + ShellQuote::word(marker));
        QFuture<AnswerResult> result = asks.answer(ask->askId, row.member(), choice);
        waitFor([&] { return result.isFinished(); }, 10s);
        return result.isFinished() ? std::optional(result.result()) : std::nullopt;
    };

    {
        // Allowed from the phone: the command runs.
        const auto claude = startClaude();
        ASSERT_TRUE(claude) << "claude could not be started in tmux";
        const auto allowed = answerNextAsk(Choice::allow());
        ASSERT_TRUE(allowed) << "no ask was held; claude shows:\n" << claude->screen().toStdString();
        EXPECT_TRUE(allowed->ok());
        EXPECT_TRUE(waitFor([&] { return QFileInfo(marker).isDir(); }, 30s)) << claude->screen().toStdString();
        ASSERT_TRUE(QDir(marker).removeRecursively());
    }
    {
        // Denied from the phone: it does not run.
        const auto claude = startClaude();
        ASSERT_TRUE(claude);
        const auto denied = answerNextAsk(Choice::deny());
        ASSERT_TRUE(denied) << "no ask was held; claude shows:\n" << claude->screen().toStdString();
        EXPECT_TRUE(denied->ok());
        EXPECT_TRUE(waitFor([&] { return claude->screen().contains(QStringLiteral("Interrupted")); }, 30s))
            << claude->screen().toStdString();
        EXPECT_FALSE(QFileInfo::exists(marker));
    }
    {
        // No phone: the request is left to claude's own dialog in its pane.
        offering = false;
        const auto claude = startClaude();
        ASSERT_TRUE(claude);
        EXPECT_TRUE(waitFor([&] { return claude->screen().contains(QStringLiteral("Do you want to")); }, 45s))
            << claude->screen().toStdString();
        EXPECT_TRUE(asks.held().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(marker));
    }
}

} // namespace
} // namespace pomarel
