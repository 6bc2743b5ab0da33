// The real Codex app server, offline against a scripted model API: the
// session files it writes give the tracker the tokens its server reported,
// under the project of the turn's folder.

#include "Services/Usage/UsageTracker.h"

#include "Support/CodexOffline.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

using namespace std::chrono_literals;

TEST(UsageTrackerCodexTest, TrackedTokensAreWhatTheServerReported)
{
    const test::NpmTool::ForTest installed = test::CodexOffline::installForTest();
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/cu-XXXXXX"));
    ASSERT_TRUE(home.isValid());
    // The turn runs in a subfolder of the repository "ledger".
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("ledger/.git")));
    QFile head(home.filePath(QStringLiteral("ledger/.git/HEAD")));
    ASSERT_TRUE(head.open(QIODevice::WriteOnly));
    head.write("ref: refs/heads/main\n");
    head.close();
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("ledger/api")));

    test::CodexModelServer model;
    ASSERT_TRUE(model.port());
    test::CodexAppServerProcess server(installed.program, home.path(), model.baseURL());
    ASSERT_TRUE(server.waitUntilListening(20s));
    for (int turn = 1; turn <= 2; ++turn) {
        test::CodexDriver driver(server.socket(), home.filePath(QStringLiteral("ledger/api")),
            QStringLiteral("hello %1").arg(turn), {});
        ASSERT_FALSE(driver.threadId(20s).isEmpty()) << driver.errors().toStdString();
        ASSERT_TRUE(driver.waitForLine(QStringLiteral("done"), 30s)) << driver.errors().toStdString();
    }

    // Every model reply reports 15 tokens (codex_model_server.py).
    UsageTracker tracker(home.filePath(QStringLiteral(".claude/projects")), home.filePath(QStringLiteral(".codex/sessions")));
    UsageSnapshot snapshot;
    qint64 sent = 0;
    const bool settled = test::eventually(
        [&] {
            sent = 15 * model.log().count(QStringLiteral("POST /v1/responses"));
            snapshot = tracker.update(QDateTime::currentDateTimeUtc(), Calendar::current());
            return sent >= 30 && snapshot.codexTokens == sent;
        },
        20000);
    EXPECT_TRUE(settled) << "tracked " << snapshot.codexTokens << ", server reported " << sent;
    ASSERT_EQ(snapshot.byKey.size(), 1);
    const UsageKey key = snapshot.byKey.keys().first();
    EXPECT_EQ(key.project, QStringLiteral("ledger"));
    EXPECT_EQ(key.agent, QStringLiteral("codex"));
    EXPECT_EQ(key.model, QStringLiteral("gpt-fake"));
    EXPECT_EQ(snapshot.byKey.value(key), (TokenUsage {snapshot.codexTokens, 0, 0, 0, 0}));
}

} // namespace
} // namespace pomarel
