// The real Claude Code CLI, offline against a scripted model server, runs the
// hooks that the installer writes into its settings: its prompt-submit and
// stop hooks hand Pomarel the agent-event URL with claude's own pid, and its
// permission request reaches the hook socket as a HookRequest.

#include "Services/Hooks/AgentEventURL.h"
#include "Services/Hooks/HookInstaller.h"
#include "Services/Hooks/HookRequest.h"
#include "Services/Hooks/HookSocket.h"
#include "Services/Hooks/ShellQuote.h"
#include "Shared/JSONValue.h"
#include "Support/ClaudeCodeAgent.h"
#include "Support/HookSocketListener.h"
#include "Support/TempHome.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

using namespace std::chrono_literals;
using test::ClaudeCodeAgent::waitFor;

// The answer that lets claude run the tool without showing its dialog.
const QByteArray allowAnswer
    = R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ClaudeCodeHooksTest, InstalledHooksReportPromptStopAndPermissionRequest)
{
    const test::ClaudeCodeAgent::ForTest installed = test::ClaudeCodeAgent::installForTest();
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;

    test::TempHome home;
    const QString work = home.file(QStringLiteral("work"));
    ASSERT_TRUE(QDir().mkpath(work));
    const QString marker = QDir(work).filePath(QStringLiteral("made-by-claude"));

    // Pomarel's program stands in as a script that records its one argument.
    const QString record = home.file(QStringLiteral("urls.txt"));
    const std::optional<AgentEventURL::Hook> row = test::ClaudeCodeAgent::recordingHooks(home.path(), record);
    ASSERT_TRUE(row);
    const std::optional<HookInstaller::ApplyError> error = HookInstaller::apply(*row, home.path());
    ASSERT_FALSE(error) << error->message.toStdString();
    ASSERT_EQ(HookInstaller::filePath(*row, home.path()), home.file(QStringLiteral(".claude/settings.json")));
    ASSERT_EQ(HookInstaller::state(*row, home.path()), HookInstaller::State::installed);

    // The hook socket at the path the hooks name, answering "allow".
    const QString socketPath = HookSocket::path();
    ASSERT_TRUE(readFile(home.file(QStringLiteral(".claude/settings.json"))).contains(socketPath.toUtf8()));
    ASSERT_FALSE(HookSocket::pathProblem(socketPath)) << HookSocket::pathProblem(socketPath)->toStdString();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(socketPath).path()));
    test::HookSocketListener listener(socketPath, allowAnswer);
    ASSERT_TRUE(listener.listening());

    test::ClaudeCodeModelServer server(QStringLiteral("mkdir ") + ShellQuote::word(marker));
    ASSERT_TRUE(server.port()) << "the model server did not start: " << server.errors().toStdString();

    test::ClaudeCodeSession claude(installed.program, home.path(), work, server.baseURL());
    ASSERT_TRUE(claude.pid()) << "claude could not be started in tmux";
    const qint32 pid = *claude.pid();
    ASSERT_TRUE(claude.waitUntilReady(25s)) << "claude did not show its prompt:\n" << claude.screen().toStdString();

    claude.submit(QStringLiteral("Make the test folder"));
    // One bound for the whole turn: the request, the command and the stop.
    const QDeadlineTimer turn(45s);

    // The permission request, relayed by the installed hook.
    const std::optional<QByteArray> request = listener.next(std::chrono::milliseconds(turn.remainingTime()));
    ASSERT_TRUE(request) << "no permission request reached the hook socket; claude shows:\n"
                         << claude.screen().toStdString();
    const std::optional<JSONValue> value = JSONValue::parse(*request);
    ASSERT_TRUE(value) << request->toStdString();
    const std::optional<HookRequest> hookRequest = HookRequest::from(*value);
    ASSERT_TRUE(hookRequest) << request->toStdString();
    EXPECT_EQ(hookRequest->toolName, "Bash");
    EXPECT_EQ(hookRequest->toolInput.stringMember(u"command"), QStringLiteral("mkdir ") + ShellQuote::word(marker));
    EXPECT_TRUE(hookRequest->fromClaudeCode);
    EXPECT_EQ(hookRequest->permissionMode, QStringLiteral("default"));
    EXPECT_EQ(hookRequest->cwd, work);
    EXPECT_FALSE(hookRequest->sessionId.isEmpty());

    // The answer let the command run; the turn ends with the stop hook.
    const auto recordedEvents = [&] {
        QList<AgentEventURL::Event> events;
        QList<QByteArray> lines = readFile(record).split('\n');
        lines.removeLast(); // a line still being written, or the empty rest after the last newline
        for (const QByteArray& line : lines) {
            const std::optional<AgentEventURL::Event> event = AgentEventURL::parse(QString::fromUtf8(line));
            EXPECT_TRUE(event) << "not an agent-event URL: " << line.toStdString();
            if (event)
                events.append(*event);
        }
        return events;
    };
    const bool stopped = waitFor(
        [&] {
            const QList<AgentEventURL::Event> events = recordedEvents();
            return std::any_of(events.begin(), events.end(),
                [](const AgentEventURL::Event& event) { return event.kind == AgentEventKind::stop; });
        },
        std::chrono::milliseconds(turn.remainingTime()));
    ASSERT_TRUE(stopped) << "no stop event; recorded:\n"
                         << readFile(record).toStdString() << "claude shows:\n"
                         << claude.screen().toStdString();
    EXPECT_TRUE(QFileInfo(marker).isDir()) << "the allowed command did not run";

    // claude records itself by pid; that pid is the one the hooks reported.
    EXPECT_TRUE(QFile::exists(home.file(QStringLiteral(".claude/sessions/%1.json").arg(pid))));
    const QList<AgentEventURL::Event> events = recordedEvents();
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.first(), (AgentEventURL::Event {AgentEventKind::start, pid}));
    EXPECT_EQ(events.last(), (AgentEventURL::Event {AgentEventKind::stop, pid}));
    for (const AgentEventURL::Event& event : events)
        EXPECT_EQ(event.pid, pid);
}

} // namespace
} // namespace pomarel
