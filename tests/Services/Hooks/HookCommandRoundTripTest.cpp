// Runs the installed hook commands the way agents do (/bin/sh -c with the
// hook's JSON on standard input) against a real Unix socket at the path the
// commands name, inside a temporary home, and checks that what arrives is an
// event the envelope parsers accept.
#include "Services/Hooks/AgentEventURL.h"
#include "Services/Hooks/AgentHookEvent.h"
#include "Services/Hooks/AntigravityHookEvent.h"
#include "Services/Hooks/HookSocket.h"
#include "Shared/JSONValue.h"
#include "Support/HookSocketListener.h"
#include "Support/JSONValuePrint.h"
#include "Support/TempHome.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace pomarel;
using pomarel::test::HookSocketListener;
using pomarel::test::TempHome;

namespace {

struct HookCommand {
    QString agent;
    QString event;
    QString command;
};

// Every command of a snippet with the event it is installed for (the second
// key on its path: hooks/<event>/... or pomarel/<event>/...).
void collect(const JSONValue& value, const QString& agent, QStringList path, QList<HookCommand>& out)
{
    if (const JSONValue::Object* object = value.objectValue()) {
        for (const auto& [key, member] : *object) {
            if ((key == "command" || key == "bash") && member.isString() && path.size() >= 2)
                out.append({agent, path[1], *member.stringValue()});
            else
                collect(member, agent, path + QStringList {key}, out);
        }
    } else if (const JSONValue::Array* array = value.arrayValue()) {
        for (const JSONValue& element : *array)
            collect(element, agent, path, out);
    }
}

QList<HookCommand> socketCommands()
{
    QList<HookCommand> commands;
    for (const AgentEventURL::Hook& hook : AgentEventURL::hooks()) {
        if (!hook.snippet.contains("/usr/bin/nc -U") || hook.name == "Claude Code")
            continue;
        const std::optional<JSONValue> snippet = JSONValue::parse(hook.snippet.toUtf8());
        EXPECT_TRUE(snippet) << hook.name.toStdString();
        if (snippet)
            collect(*snippet, hook.name, {}, commands);
    }
    return commands;
}

struct ShellRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs `command` with /bin/sh as agents do; XDG_DATA_HOME is unset, so the
// commands name the socket through $HOME.
ShellRun runShell(const QString& command, const QByteArray& input)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("XDG_DATA_HOME");
    process.setProcessEnvironment(environment);
    process.start("/bin/sh", {"-c", command});
    EXPECT_TRUE(process.waitForStarted());
    process.write(input);
    process.closeWriteChannel();
    // A hook that does not end by itself fails here instead of hanging.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "hook command did not end: " << command.toStdString();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
        process.readAllStandardError()};
}

int statusOf(const QString& command)
{
    return command.section("; exit ", -1).toInt();
}

class HookCommandRoundTrip : public ::testing::Test {
protected:
    void SetUp() override { qunsetenv("XDG_DATA_HOME"); }
    TempHome home;
};

} // namespace

TEST_F(HookCommandRoundTrip, EverySocketHookDeliversAnEventTheParsersAccept)
{
    ASSERT_EQ(HookSocket::shellWord(), "\"$HOME/.local/share/Pomarel/hooks.sock\"");
    HookSocketListener listener(HookSocket::path());
    ASSERT_TRUE(listener.listening());

    const QList<HookCommand> commands = socketCommands();
    QStringList agents;
    for (const HookCommand& hook : commands)
        agents.append(hook.agent);
    agents.removeDuplicates();
    EXPECT_EQ(agents, (QStringList {"Antigravity", "Copilot CLI", "Qwen Code", "Devin CLI", "Junie CLI"}));
    ASSERT_EQ(commands.size(), 18);

    const JSONValue payload = JSONValue::Object {{"session_id", "s-1"}, {"conversationId", "conv-1"},
        {"toolCall", JSONValue::Object {{"name", "read"}, {"args", JSONValue::Object {{"path", "/tmp/a b"}}}}},
        {"text", "quotes \" and 'single' and $HOME and \\ and ünïcode"}};
    const QByteArray payloadBytes = *payload.encoded() + "\n";

    for (const HookCommand& hook : commands) {
        SCOPED_TRACE((hook.agent + " " + hook.event).toStdString());
        const bool antigravity = hook.agent == "Antigravity";
        // The hook's payload arrives unchanged; an empty or blank standard
        // input arrives as {} so the envelope is still one JSON object.
        for (const QByteArray& input : {payloadBytes, QByteArray(), QByteArray("\n")}) {
            const ShellRun run = runShell(hook.command, input);
            EXPECT_EQ(run.exitCode, statusOf(hook.command));
            EXPECT_TRUE(run.out.isEmpty() && run.err.isEmpty()) << run.out.toStdString() << run.err.toStdString();

            const std::optional<QByteArray> received = listener.next();
            ASSERT_TRUE(received);
            const std::optional<JSONValue> envelope = JSONValue::parse(*received);
            ASSERT_TRUE(envelope) << received->toStdString();
            const JSONValue expectedPayload = input.trimmed().isEmpty() ? JSONValue(JSONValue::Object {}) : payload;
            EXPECT_EQ((*envelope)[u"payload"], expectedPayload);
            EXPECT_EQ(envelope->stringMember(u"event"), hook.event);
            if (antigravity) {
                // Without a conversation id an Antigravity event cannot be tied
                // to its agent; everything else must be accepted.
                EXPECT_EQ(AntigravityHookEvent::from(*envelope).has_value(), !input.trimmed().isEmpty());
                EXPECT_FALSE(AgentHookEvent::from(*envelope));
            } else {
                const std::optional<AgentHookEvent> event = AgentHookEvent::from(*envelope);
                ASSERT_TRUE(event);
                EXPECT_EQ(event->event, hook.event);
            }
        }
    }
    EXPECT_EQ(listener.next(std::chrono::milliseconds(0)), std::nullopt);
}

TEST_F(HookCommandRoundTrip, SocketHooksEndQuietlyWhenPomarelIsNotRunning)
{
    ASSERT_FALSE(QFile::exists(HookSocket::path()));
    for (const HookCommand& hook : socketCommands()) {
        SCOPED_TRACE((hook.agent + " " + hook.event).toStdString());
        const ShellRun run = runShell(hook.command, "{}");
        EXPECT_EQ(run.exitCode, statusOf(hook.command));
        EXPECT_TRUE(run.out.isEmpty() && run.err.isEmpty());
    }
}

TEST_F(HookCommandRoundTrip, PermissionRelayReturnsTheAnswerOrNothing)
{
    const QString relay = AgentEventURL::permissionRelayCommand(AgentEventURL::Environment::current());
    const QByteArray request = R"({"hook_event_name":"PermissionRequest","session_id":"s","tool_name":"Bash",)"
                               R"("tool_input":{"command":"ls"},"transcript_path":"/t","cwd":"/w"})";

    // Nothing listening: success, no output, so the agent shows its own dialog.
    ShellRun run = runShell(relay, request);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.isEmpty() && run.err.isEmpty());

    const QByteArray answer = R"({"hookSpecificOutput":{"decision":{"behavior":"allow"}}})";
    HookSocketListener listener(HookSocket::path(), answer);
    ASSERT_TRUE(listener.listening());
    run = runShell(relay, request);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, answer);
    EXPECT_EQ(listener.next(), request);
}

TEST_F(HookCommandRoundTrip, URLCommandRunsPomarelWithTheEventURL)
{
    // A stand-in for Pomarel's program in a folder whose name needs quoting.
    const QString program = home.file("it's here/pomarel");
    home.write("it's here/pomarel", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\"\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const AgentEventURL::Environment environment {program, HookSocket::shellWord(), {}};

    for (const AgentEventKind kind : {AgentEventKind::start, AgentEventKind::stop, AgentEventKind::input}) {
        for (const QString& command :
            {AgentEventURL::urlCommand(kind, environment), AgentEventURL::shellURLCommand(kind, environment)}) {
            SCOPED_TRACE(command.toStdString());
            const ShellRun run = runShell(command, {});
            ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
            const QString out = QString::fromUtf8(run.out);
            EXPECT_EQ(out.section('|', 0, 0), "1");
            const std::optional<AgentEventURL::Event> event = AgentEventURL::parse(out.section('|', 1));
            ASSERT_TRUE(event) << out.toStdString();
            EXPECT_EQ(event->kind, kind);
            EXPECT_GT(event->pid, 1);
        }
    }
}
