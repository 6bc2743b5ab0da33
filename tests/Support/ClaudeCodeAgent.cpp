#include "Support/ClaudeCodeAgent.h"

#include "Services/Hooks/HookSocket.h"
#include "Services/Hooks/ShellQuote.h"
#include "Shared/JSONValue.h"
#include "Support/TestPaths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <csignal>
#include <sys/types.h>

namespace pomarel::test {

namespace {

using namespace std::chrono_literals;

// Any text of the key's form: the model server accepts every key.
const QString apiKey = QStringLiteral("sk-ant-api03-pomarel-test-key-0123456789abcdefghij");

const QString tmuxProgram = QStringLiteral("/usr/bin/tmux");

bool processExists(qint32 pid)
{
    return QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace

namespace ClaudeCodeAgent {

Installed install(std::chrono::milliseconds timeout)
{
    return NpmTool::install(
        QStringLiteral("claude-code-install.sh"), QStringLiteral("claude-code"), QLatin1String(version), timeout);
}

ForTest installForTest()
{
    return NpmTool::installForTest(QStringLiteral("claude-code-install.sh"), QStringLiteral("claude-code"),
        QLatin1String(version), QStringLiteral("Claude Code"));
}

namespace {

// Claude Code's row of the hook table as the settings page installs it, its
// URL hooks running `executable`.
std::optional<AgentEventURL::Hook> hooksRunning(const QString& executable)
{
    AgentEventURL::Environment environment;
    environment.executable = executable;
    environment.socket = HookSocket::shellWord();
    const QList<AgentEventURL::Hook> rows = AgentEventURL::hooks(environment);
    const auto row = std::find_if(
        rows.begin(), rows.end(), [](const AgentEventURL::Hook& hook) { return hook.name == "Claude Code"; });
    return row == rows.end() ? std::nullopt : std::optional(*row);
}

} // namespace

std::optional<AgentEventURL::Hook> recordingHooks(const QString& home, const QString& record)
{
    const QString recorder = QDir(home).filePath(QStringLiteral("pomarel-recorder"));
    QFile script(recorder);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + ShellQuote::word(record).toUtf8() + "\n") < 0)
        return std::nullopt;
    script.close();
    if (!script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return std::nullopt;
    return hooksRunning(recorder);
}

std::optional<AgentEventURL::Hook> permissionHooks()
{
    return hooksRunning(QStringLiteral("/bin/true"));
}

std::optional<AgentEventURL::Hook> programHooks()
{
    return hooksRunning(pomarelExecutable());
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    for (;;) {
        if (condition())
            return true;
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents();
        QThread::msleep(100);
    }
}

} // namespace ClaudeCodeAgent

namespace {

QStringList serverArguments(const QString& command, const QString& usageLog, const std::optional<JSONValue>& questions)
{
    QStringList arguments;
    if (questions)
        arguments << QStringLiteral("--question") << QString::fromUtf8(questions->encoded().value_or("{}"));
    else
        arguments << QStringLiteral("--command") << command;
    if (!usageLog.isEmpty())
        arguments << QStringLiteral("--usage-log") << usageLog;
    return arguments;
}

} // namespace

ClaudeCodeModelServer::ClaudeCodeModelServer(
    const QString& command, const QString& usageLog, const std::optional<JSONValue>& questions)
    : m_server(QStringLiteral("claude_model_server.py"), serverArguments(command, usageLog, questions))
{ }

ClaudeCodeModelServer::ClaudeCodeModelServer(Scripted, const QStringList& arguments)
    : m_server(QStringLiteral("claude_model_server.py"), arguments)
{ }

std::unique_ptr<ClaudeCodeModelServer> ClaudeCodeModelServer::scripted(const JSONValue& steps)
{
    return std::unique_ptr<ClaudeCodeModelServer>(new ClaudeCodeModelServer(
        Scripted {}, {QStringLiteral("--script"), QString::fromUtf8(steps.encoded().value_or("[]"))}));
}

std::unique_ptr<ClaudeCodeModelServer> ClaudeCodeModelServer::askingEveryTurn(const QString& command)
{
    return std::unique_ptr<ClaudeCodeModelServer>(new ClaudeCodeModelServer(
        Scripted {}, {QStringLiteral("--command"), command, QStringLiteral("--every-turn")}));
}

QString ClaudeCodeModelServer::baseURL() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.port().value_or(0));
}

ClaudeCodeSession::ClaudeCodeSession(const QString& program, const QString& home, const QString& workFolder,
    const QString& baseURL, const QString& socketName, Start start)
    : m_socket(QDir(home).filePath(socketName))
    , m_home(home)
    , m_program(program)
{
    // Onboarding done, a theme chosen, the key approved and the folder
    // trusted: claude goes straight to its prompt.
    QFile earlier(QDir(home).filePath(QStringLiteral(".claude.json")));
    const std::optional<JSONValue> before
        = earlier.open(QIODevice::ReadOnly) ? JSONValue::parse(earlier.readAll()) : std::nullopt;
    JSONValue::Object projects;
    if (const std::optional<JSONValue> known = before ? (*before)[QStringLiteral("projects")] : std::nullopt;
        known && known->objectValue())
        projects = *known->objectValue();
    projects.insert_or_assign(workFolder, JSONValue::Object {{"hasTrustDialogAccepted", true}});
    const JSONValue settings = JSONValue::Object {
        {"hasCompletedOnboarding", true},
        {"theme", QStringLiteral("dark")},
        {"customApiKeyResponses",
            JSONValue::Object {{"approved", JSONValue::Array {apiKey.right(20)}}, {"rejected", JSONValue::Array {}}}},
        {"projects", projects},
    };
    QFile file(QDir(home).filePath(QStringLiteral(".claude.json")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(settings.encoded().value_or("{}")) < 0)
        return;
    file.close();

    // The program and its arguments go to tmux as separate words, so no shell
    // reads them. Settings that could point claude elsewhere are dropped.
    tmux(QStringList {QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"),
             QStringLiteral("claude"), QStringLiteral("-x"), QStringLiteral("160"), QStringLiteral("-y"),
             QStringLiteral("50"), QStringLiteral("-c"), workFolder, QStringLiteral("/usr/bin/env"),
             QStringLiteral("-u"), QStringLiteral("CLAUDE_CONFIG_DIR"), QStringLiteral("-u"),
             QStringLiteral("ANTHROPIC_AUTH_TOKEN"), QStringLiteral("-u"), QStringLiteral("ANTHROPIC_MODEL"),
             QStringLiteral("HOME=") + home, QStringLiteral("ANTHROPIC_BASE_URL=") + baseURL,
             QStringLiteral("ANTHROPIC_API_KEY=") + apiKey, QStringLiteral("DISABLE_TELEMETRY=1"),
             QStringLiteral("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1"), QStringLiteral("DISABLE_AUTOUPDATER=1")}
        + (start == Start::direct
                ? QStringList {program, QStringLiteral("--permission-mode"), QStringLiteral("default")}
                : QStringList {QStringLiteral("/bin/sh")}));
    bool ok = false;
    const qint32 pid
        = QString::fromLatin1(tmux({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("-t"),
                                  QStringLiteral("claude"), QStringLiteral("#{pane_pid}")}))
              .trimmed()
              .toInt(&ok);
    if (ok && pid > 1)
        m_pid = pid;
}

ClaudeCodeSession::~ClaudeCodeSession()
{
    tmux({QStringLiteral("kill-server")});
    if (!m_pid)
        return;
    // The pane's process leads its own process group: whatever claude started
    // (hook shells, tools) goes with it.
    if (!ClaudeCodeAgent::waitFor([&] { return !processExists(*m_pid); }, 5s))
        ::kill(-pid_t(*m_pid), SIGKILL);
    ClaudeCodeAgent::waitFor([&] { return !processExists(*m_pid); }, 5s);
}

void ClaudeCodeSession::execClaude() const
{
    type(QStringLiteral("exec ") + ShellQuote::word(m_program) + QStringLiteral(" --permission-mode default"));
    press(QStringLiteral("Enter"));
}

QString ClaudeCodeSession::screen() const
{
    return QString::fromUtf8(
        tmux({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"), QStringLiteral("claude")}));
}

bool ClaudeCodeSession::waitUntilReady(std::chrono::milliseconds timeout) const
{
    // claude records itself under sessions/ once it runs, and shows its mode
    // line under the prompt box once that takes input.
    const QString record = QDir(m_home).filePath(QStringLiteral(".claude/sessions/%1.json").arg(m_pid.value_or(0)));
    return m_pid
        && ClaudeCodeAgent::waitFor(
            [&] { return QFile::exists(record) && screen().contains(QStringLiteral("for shortcuts")); }, timeout);
}

void ClaudeCodeSession::type(const QString& text) const
{
    tmux({QStringLiteral("send-keys"), QStringLiteral("-t"), QStringLiteral("claude"), QStringLiteral("-l"), text});
}

void ClaudeCodeSession::submit(const QString& text) const
{
    type(text);
    // A pause, so the prompt takes the text as typed rather than as a paste.
    QThread::msleep(500);
    tmux({QStringLiteral("send-keys"), QStringLiteral("-t"), QStringLiteral("claude"), QStringLiteral("Enter")});
}

void ClaudeCodeSession::press(const QString& key) const
{
    tmux({QStringLiteral("send-keys"), QStringLiteral("-t"), QStringLiteral("claude"), key});
}

QByteArray ClaudeCodeSession::tmux(const QStringList& arguments) const
{
    QProcess process;
    process.start(tmuxProgram, QStringList {QStringLiteral("-S"), m_socket} + arguments);
    if (!process.waitForFinished(10'000)) {
        process.kill();
        process.waitForFinished(5'000);
        return {};
    }
    return process.readAllStandardOutput();
}

} // namespace pomarel::test
