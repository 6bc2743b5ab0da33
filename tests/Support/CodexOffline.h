#pragma once

#include "Support/NpmTool.h"
#include "Support/ScriptedServer.h"
#include "Support/SpawnedGroup.h"
#include "Support/TmuxServer.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pomarel::test {

// The real Codex CLI's app server, run offline for tests: installed once into
// a cache folder of the build, with its model API served by a scripted server
// on 127.0.0.1 and its home in a folder of the test's own.
namespace CodexOffline {

// The version the tests pin.
inline constexpr const char* version = "0.177.3";

// The `codex` program, or why a test must skip.
NpmTool::ForTest installForTest();

// A stand-in for the terminal UI's process: a program named `codex`
// (written into `folder`) that idles in `work`, which agent detection lists
// as a Codex agent working there. Ended with the returned group.
std::unique_ptr<SpawnedGroup> startTerminalStandIn(const QString& folder, const QString& work);

// Lets the terminal UI start in `folder` without asking whether to trust it:
// written into `<home>/.codex/config.toml` (see CodexAppServerProcess).
bool trustFolder(const QString& home, const QString& folder);

// Types `prompt` into the terminal UI running in `pane` and presses Enter,
// until `taken` holds; false when it never does.
bool submitPrompt(const TmuxServer& tmux, const QString& pane, const QString& prompt, const std::function<bool()>& taken);

} // namespace CodexOffline

// The scripted model API (codex_model_server.py). When `command` is not empty
// the first reply that may call a shell tool asks to run it with escalated
// permissions, which makes Codex ask its client for approval; every other
// reply is the text "Done.".
class CodexModelServer {
public:
    explicit CodexModelServer(const QString& command = {});
    // Asks to run each of `commands` in turn, one per reply, in one turn.
    explicit CodexModelServer(const QStringList& commands);
    // Asks to run `command` on every prompt of the user, once per turn ("{n}"
    // in it counts the asks from 1).
    static std::unique_ptr<CodexModelServer> askingEveryTurn(const QString& command);

    std::optional<quint16> port() const { return m_server.port(); }
    // The base URL of the API, for the provider table of config.toml.
    QString baseURL() const;
    // Everything the server has noted so far: one line per request ("POST
    // /v1/responses"), and "output <text>" for each command output the model
    // was sent back.
    QString log();

private:
    struct Arguments { };
    CodexModelServer(Arguments, const QStringList& arguments);

    ScriptedServer m_server;
    QString m_log;
};

// `codex app-server --listen unix://` with HOME (and CODEX_HOME) in `home`,
// after writing `<home>/.codex/config.toml` that points it at `modelBaseURL`
// with approvals on request and a read-only sandbox. Keep `home` short: the
// socket's path adds 50 bytes to it. The server's whole process group is
// killed when the object goes.
class CodexAppServerProcess {
public:
    // With `folder`, the server runs there (as one started in a project
    // folder does).
    CodexAppServerProcess(
        const QString& program, const QString& home, const QString& modelBaseURL, const QString& folder = {});
    ~CodexAppServerProcess();
    CodexAppServerProcess(const CodexAppServerProcess&) = delete;
    CodexAppServerProcess& operator=(const CodexAppServerProcess&) = delete;

    // <home>/.codex/app-server-control/app-server-control.sock
    QString socket() const;
    // Waits until a client can connect to the socket (up to `timeout`).
    bool waitUntilListening(std::chrono::milliseconds timeout);
    bool started() const { return m_process && m_process->started(); }
    pid_t pid() const { return m_process ? m_process->pid() : -1; }
    // Kills the server now.
    void stop();

private:
    QString m_home;
    QString m_target; // where the server's socket really is
    std::unique_ptr<SpawnedGroup> m_process;
};

// codex_drive.py: another client of the app server that starts a thread in
// `folder` and a turn with `prompt`, the way a terminal UI would. Its
// clientInfo name is `name` ("codex-tui" makes the thread one of the terminal
// UI's). With `accept` it answers approvals itself; with `hold` it stays
// connected after the turn until the object goes. Stopped when the object
// goes.
class CodexDriver {
public:
    struct Options {
        QString name = QStringLiteral("codex-tui");
        bool accept = false;
        // Approvals wait for acceptOne().
        bool acceptOnCall = false;
        bool hold = false;
    };
    CodexDriver(const QString& socket, const QString& folder, const QString& prompt, const Options& options);
    ~CodexDriver();
    CodexDriver(const CodexDriver&) = delete;
    CodexDriver& operator=(const CodexDriver&) = delete;

    // The lines the driver printed so far ("thread <id>", "notify <method>",
    // "request <method>", "done").
    QStringList lines();
    // Waits until a line equal to `line` was printed (up to `timeout`).
    bool waitForLine(const QString& line, std::chrono::milliseconds timeout);
    // The id of the thread it started, once printed (waits up to `timeout`).
    QString threadId(std::chrono::milliseconds timeout);
    QString errors();
    // Accepts the oldest approval not yet answered (acceptOnCall).
    void acceptOne();

private:
    QProcess m_process;
    QStringList m_lines;
};

} // namespace pomarel::test
