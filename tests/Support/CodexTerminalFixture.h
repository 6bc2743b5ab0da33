#pragma once

// The real Codex CLI, offline, as users run it in terminals: its app server
// started by npm's launcher in a work folder the terminal UI trusts, with a
// scripted model API, and terminal UIs in panes of a private tmux server in
// that folder. The test is skipped when Codex or tmux can't be had. A test
// that gives Pomarel a home of its own (TempHome) makes it once its panes
// run, so that they keep the user's environment.

#include "Support/CodexOffline.h"
#include "Support/TmuxServer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace pomarel::test {

class CodexTerminalFixture : public ::testing::Test {
protected:
    void SetUp() override;

    // Starts the model API (which asks to run `command` when it is not
    // empty) and the app server; false when the server doesn't listen.
    bool serve(const QString& command = {});
    // A terminal UI (`codex` with `arguments`) in a pane of its own, 120
    // columns by 40 lines, in the work folder; nothing when it didn't start.
    std::optional<TmuxServer::Pane> terminal(const QStringList& arguments);
    // What the pane shows now.
    QString screen(const TmuxServer::Pane& pane) const { return tmux.capture(pane.id); }

    NpmTool::ForTest installed;
    TmuxServer tmux;
    // Codex's home, short, since the server's socket path adds to it.
    QTemporaryDir codexHome {QDir::tempPath() + QStringLiteral("/cx-XXXXXX")};
    QString work;
    std::unique_ptr<CodexModelServer> model;
    std::unique_ptr<CodexAppServerProcess> server;
};

} // namespace pomarel::test
