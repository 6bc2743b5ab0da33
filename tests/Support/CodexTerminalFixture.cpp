/*
 * Prepares a Codex home with a work folder for each test, or skips it; serve() then starts the
 * model and app servers there, and terminal() opens panes that share that home and folder.
 */
#include "Support/CodexTerminalFixture.h"

#include <QDir>

namespace pomarel::test {

using namespace std::chrono_literals;

void CodexTerminalFixture::SetUp()
{
    installed = CodexOffline::installForTest();
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;
    if (!tmux.isUsable())
        GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(codexHome.isValid() && QDir(codexHome.path()).mkdir(QStringLiteral("work")));
    // Resolved through symbolic links, so the folder written as trusted matches the path a process
    // reads as its working directory.
    work = QDir(codexHome.filePath(QStringLiteral("work"))).canonicalPath();
}

bool CodexTerminalFixture::serve(const QString& command)
{
    model = std::make_unique<CodexModelServer>(command);
    if (!model->port())
        return false;
    server = std::make_unique<CodexAppServerProcess>(installed.program, codexHome.path(), model->baseURL(), work);
    return server->waitUntilListening(60s) && CodexOffline::trustFolder(codexHome.path(), work);
}

std::optional<TmuxServer::Pane> CodexTerminalFixture::terminal(const QStringList& arguments)
{
    // The same CODEX_HOME as the app server's, so both use one config.toml.
    return tmux.start(QStringList {installed.program} + arguments, 120, 40,
        {QStringLiteral("HOME=") + codexHome.path(),
            QStringLiteral("CODEX_HOME=") + codexHome.path() + QStringLiteral("/.codex"),
            QStringLiteral("PATH=") + qEnvironmentVariable("PATH")},
        work);
}

} // namespace pomarel::test
