#pragma once

#include "Services/Hooks/AgentEventURL.h"
#include "Shared/JSONValue.h"
#include "Support/NpmTool.h"
#include "Support/ScriptedServer.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pomarel::test {

// The real Claude Code CLI, run offline for tests: installed once into a cache
// folder of the build, talking to a scripted model server on 127.0.0.1, and
// running in a tmux server of its own.
namespace ClaudeCodeAgent {

// The version the tests pin.
inline constexpr const char* version = "2.1.348";

using Installed = NpmTool::Installed;

// Installs the pinned CLI under the build folder (once; later calls are
// quick) and says where it is or why it is not there. Gives up after
// `timeout`.
Installed install(std::chrono::milliseconds timeout);

// The CLI for a test that runs it: `program` is its path, or empty when it
// cannot be had, and then `skipReason` says why, for GTEST_SKIP.
using ForTest = NpmTool::ForTest;
ForTest installForTest();

// Claude Code's row of the hook table as the settings page installs it, with
// Pomarel's program replaced by a script in `home` that appends each URL it
// is given, one a line, to `record`. Nothing when the script cannot be made.
std::optional<AgentEventURL::Hook> recordingHooks(const QString& home, const QString& record);

// Claude Code's row of the hook table as the settings page installs it, its
// URL hooks running a no-op: only its permission requests, which go to the
// hook socket, matter. Nothing when the table has no such row.
std::optional<AgentEventURL::Hook> permissionHooks();

// Claude Code's row of the hook table as the settings page installs it, run
// by this build's program. Nothing when the table has no such row.
std::optional<AgentEventURL::Hook> programHooks();

// Polls `condition` every 100 ms until it holds or `timeout` passes, keeping
// the event loop turning. Returns the last result.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

} // namespace ClaudeCodeAgent

// The scripted model server (claude_model_server.py): listens on a port of the
// system's choosing on 127.0.0.1 and asks to run `command` with the Bash tool
// when tools are offered; with an empty command every reply is the text
// "Done.". Stopped when the object goes.
class ClaudeCodeModelServer {
public:
    // With `usageLog`, every reply has ids and usage figures of its own, logged
    // one JSON line per reply to that file (see claude_model_server.py). With
    // `questions` (the question tool's input) the reply asks the user those
    // instead of running a command.
    explicit ClaudeCodeModelServer(
        const QString& command, const QString& usageLog = {}, const std::optional<JSONValue>& questions = std::nullopt);
    // A server whose replies to requests with tools follow `steps` (see
    // claude_model_server.py's --script): {"bash": command} or {"text": text}.
    static std::unique_ptr<ClaudeCodeModelServer> scripted(const JSONValue& steps);
    // A server that asks to run `command` on every prompt of the user, not
    // only the first of a session ("{n}" in it counts the asks from 1).
    static std::unique_ptr<ClaudeCodeModelServer> askingEveryTurn(const QString& command);
    ClaudeCodeModelServer(const ClaudeCodeModelServer&) = delete;
    ClaudeCodeModelServer& operator=(const ClaudeCodeModelServer&) = delete;

    // The port; nothing when the server did not come up.
    std::optional<quint16> port() const { return m_server.port(); }
    QString baseURL() const;
    QString errors() { return m_server.errors(); } // what the server wrote on standard error

private:
    struct Scripted { };
    ClaudeCodeModelServer(Scripted, const QStringList& arguments);

    ScriptedServer m_server;
};

// `claude` in a private tmux server, in a folder of the test's choosing, with
// HOME at `home` and its model API at `baseURL`. The home's .claude.json is
// written first so that no first-run screen shows (folders trusted by earlier
// sessions stay trusted). Stopped (the tmux server and every process of the
// pane) when the object goes. Sessions side by side in one home each need a
// tmux socket of their own (`socketName`, in the home).
class ClaudeCodeSession {
public:
    // How the pane comes to run claude: at once, or as a shell (`sh`, with
    // claude's environment) that runs claude only when execClaude() types
    // `exec claude` into it, as a user does in a shell already open.
    enum class Start { direct, shellThenExec };
    ClaudeCodeSession(const QString& program, const QString& home, const QString& workFolder, const QString& baseURL,
        const QString& socketName = QStringLiteral("tmux.sock"), Start start = Start::direct);
    ~ClaudeCodeSession();
    ClaudeCodeSession(const ClaudeCodeSession&) = delete;
    ClaudeCodeSession& operator=(const ClaudeCodeSession&) = delete;

    // The shell of a Start::shellThenExec pane replaces itself with claude,
    // which keeps its pid.
    void execClaude() const;
    // The pid of the claude process (the pane's process); nothing when tmux
    // could not start it.
    std::optional<qint32> pid() const { return m_pid; }
    // What the pane shows now.
    QString screen() const;
    // The socket of the session's tmux server.
    const QString& socket() const { return m_socket; }
    // Waits until the prompt is ready for input (up to `timeout`).
    bool waitUntilReady(std::chrono::milliseconds timeout) const;
    // Types `text` into the prompt and presses Enter.
    void submit(const QString& text) const;
    // Types `text` into the prompt as keys, without submitting it.
    void type(const QString& text) const;
    // Presses one key, by tmux's name for it ("Escape", "1", "Enter").
    void press(const QString& key) const;

private:
    QByteArray tmux(const QStringList& arguments) const;

    QString m_socket;
    QString m_home;
    QString m_program;
    std::optional<qint32> m_pid;
};

} // namespace pomarel::test
