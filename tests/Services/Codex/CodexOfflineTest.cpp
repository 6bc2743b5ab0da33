#include "Support/CodexOffline.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace pomarel::test {
namespace {

using namespace std::chrono_literals;

// The offline recipe the Codex tests stand on: the real app server, its model
// API of our own, and a client of its own that starts a turn and approves the
// command the model asks for.
TEST(CodexOffline, ATurnRunsTheCommandItsClientApproved)
{
    const NpmTool::ForTest installed = CodexOffline::installForTest();
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/cx-XXXXXX"));
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("work")));
    CodexModelServer model(QStringLiteral("echo approved-output"));
    ASSERT_TRUE(model.port());
    CodexAppServerProcess server(installed.program, home.path(), model.baseURL());
    ASSERT_TRUE(server.waitUntilListening(20s));

    CodexDriver driver(
        server.socket(), home.filePath(QStringLiteral("work")), QStringLiteral("run it"), {.accept = true});
    EXPECT_FALSE(driver.threadId(20s).isEmpty()) << driver.errors().toStdString();
    EXPECT_TRUE(driver.waitForLine(QStringLiteral("done"), 90s)) << driver.errors().toStdString();
    EXPECT_TRUE(driver.lines().contains(QStringLiteral("request item/commandExecution/requestApproval")));
    EXPECT_TRUE(model.log().contains(QStringLiteral("approved-output")));
}

} // namespace
} // namespace pomarel::test
