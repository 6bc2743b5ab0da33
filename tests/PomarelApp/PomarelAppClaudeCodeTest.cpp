// The real Claude Code CLI, offline against a scripted model server, runs the
// hooks the installer writes with Pomarel's own program, while no Pomarel
// runs: the hooks return at once, so the agent's turns are not held up, and
// the first one starts Pomarel in the background.

#include "PomarelApp/PomarelApp.h"

#include "Platform/ProcFs.h"
#include "Services/Hooks/AgentEventURL.h"
#include "Services/Hooks/HookInstaller.h"
#include "Support/ClaudeCodeAgent.h"
#include "Support/PomarelInstance.h"
#include "Support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

using namespace std::chrono_literals;
using test::ClaudeCodeAgent::waitFor;

TEST(PomarelAppClaudeCodeTest, HooksDoNotHoldUpTheAgentWhenPomarelIsNotRunning)
{
    const test::ClaudeCodeAgent::ForTest installed = test::ClaudeCodeAgent::installForTest();
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;

    test::TempHome home;
    const QString work = home.file(QStringLiteral("work"));
    ASSERT_TRUE(QDir().mkpath(work));

    // The hooks as installed for this build's program.
    const std::optional<AgentEventURL::Hook> row = test::ClaudeCodeAgent::programHooks();
    ASSERT_TRUE(row);
    const std::optional<HookInstaller::ApplyError> error = HookInstaller::apply(*row, home.path());
    ASSERT_FALSE(error) << error->message.toStdString();
    ASSERT_FALSE(test::PomarelInstance::running(home));

    // Whatever the hooks start goes at the end.
    const auto endCopy = qScopeGuard([&] {
        if (const std::optional<qint32> copy = test::PomarelInstance::running(home))
            test::PomarelInstance::end(*copy);
    });

    test::ClaudeCodeModelServer server({});
    ASSERT_TRUE(server.port()) << "the model server did not start: " << server.errors().toStdString();
    test::ClaudeCodeSession claude(installed.program, home.path(), work, server.baseURL());
    ASSERT_TRUE(claude.pid()) << "claude could not be started in tmux";
    ASSERT_TRUE(claude.waitUntilReady(25s)) << "claude did not show its prompt:\n" << claude.screen().toStdString();

    // Each turn runs the prompt-submit hook before the model is asked and the
    // stop hook after it answered. A hook held up for its whole timeout (a
    // minute) would keep the answer from showing for that long.
    for (int turn = 1; turn <= 2; ++turn) {
        claude.submit(QStringLiteral("Hello %1").arg(turn));
        EXPECT_TRUE(waitFor([&] { return claude.screen().count(QStringLiteral("Done.")) >= turn; }, 20s))
            << "turn " << turn << " did not end in time; claude shows:\n"
            << claude.screen().toStdString();
    }

    // The first hook started Pomarel in the background; the others handed it
    // their events.
    ASSERT_TRUE(waitFor([&] { return test::PomarelInstance::running(home).has_value(); }, 20s));
    const std::optional<ProcFs::Stat> stat = ProcFs::readStat(*test::PomarelInstance::running(home));
    ASSERT_TRUE(stat);
    EXPECT_NE(stat->session, ProcFs::readStat(*claude.pid()).value_or(ProcFs::Stat {}).session);
}

} // namespace
} // namespace pomarel
