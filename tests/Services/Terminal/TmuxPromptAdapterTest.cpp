/*
 * Drives TmuxPromptAdapter against a real tmux server, with /bin/cat playing an agent that has
 * bracketed paste turned on. startAgent() brings up the pane and finds cat's process, and
 * adapterFor() builds an adapter on that pane. After a send the tests compare what cat wrote to
 * its file, what the pane shows and which buffers tmux still holds. The command runner can be
 * swapped, so one test records the commands and fails the paste, and another checks that no
 * command ran. Tests that need a server skip themselves when tmux is absent.
 */
#include "Services/Terminal/TmuxPromptAdapter.h"

#include "Platform/ProcFs.h"
#include "Platform/ToolPaths.h"
#include "Services/Terminal/KeyTerminals.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"
#include "Support/TmuxServer.h"

#include <QFile>
#include <gtest/gtest.h>
#include <signal.h>

using namespace pomarel;
using namespace std::chrono_literals;

namespace {

// A pane whose "agent" turns bracketed paste on and writes every line it
// reads to a file; the pane's shell runs it as a child and, once it ends,
// hands the pane to another shell.
struct AgentPane {
    test::TmuxServer::Pane pane;
    ProcessKey agent;
    QString received;
};

// The shell forks cat because another command follows it, so the agent is found by looking for a
// process named cat whose parent is the pane's own process. The later cat -v is reached through
// exec and keeps the shell's pid, so it cannot match. Gives nullopt when the pane does not start,
// cat does not appear in time, or it is gone before its start time is read.
std::optional<AgentPane> startAgent(test::TmuxServer& server)
{
    const QString received = server.folder() + QStringLiteral("/received");
    const auto pane = server.start({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("printf '\\033[?2004h'; /bin/cat > '%1'; exec /bin/sh -c 'exec cat -v'").arg(received)});
    if (!pane)
        return std::nullopt;
    qint32 agentPid = 0;
    if (!test::eventually([&] {
            for (const qint32 pid : ProcFs::listPids()) {
                const auto stat = ProcFs::readStat(pid);
                if (stat && stat->ppid == pane->process.pid && stat->comm == "cat")
                    agentPid = pid;
            }
            return agentPid != 0;
        }))
        return std::nullopt;
    // The start time goes into the key beside the pid, because the system can give the same pid to
    // another process once cat has ended.
    const auto stat = ProcFs::readStat(agentPid);
    if (!stat)
        return std::nullopt;
    return AgentPane {*pane, ProcessKey {agentPid, ProcFs::startSecFromTicks(stat->startTicks)}, received};
}

TmuxPromptAdapter adapterFor(const test::TmuxServer& server, const AgentPane& agent, CommandRunner run = {})
{
    // An empty run falls back to the KeyTerminals runner; a test passes its own when it wants to
    // see or fail the commands.
    return TmuxPromptAdapter(server.tmux(), server.socket(), agent.pane.id, agent.pane.tty, agent.agent,
        run ? std::move(run) : KeyTerminals::runner(10s));
}

// A file that cannot be opened reads as empty, so a poll may begin before cat's output file
// exists.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A confirm that lets the send go on and counts its calls.
PromptAdapter::Confirm counting(int& calls)
{
    // Holds calls by reference, so the counter must outlive the returned function.
    return [&calls] {
        ++calls;
        return std::optional<PromptBlock>();
    };
}

QString buffers(const test::TmuxServer& server)
{
    // A failed command becomes "(failed)", which differs from the empty output the tests expect,
    // so a broken call cannot pass for an empty buffer list.
    return server.run({QStringLiteral("list-buffers")}).value_or(QStringLiteral("(failed)"));
}

} // namespace

TEST(TmuxPromptAdapterTest, PastesAndSubmitsAndLeavesNoBuffer)
{
    test::TmuxServer server;
    if (!server.isUsable())
        GTEST_SKIP() << "tmux is not installed";
    const auto agent = startAgent(server);
    ASSERT_TRUE(agent);
    const TmuxPromptAdapter adapter = adapterFor(server, *agent);
    EXPECT_EQ(adapter.check(), std::nullopt);
    EXPECT_TRUE(adapter.multiline());

    int confirms = 0;
    // The end-of-paste marker inside the text cannot end the paste early; a
    // tab is typed as it was written.
    EXPECT_EQ(adapter.send(QStringLiteral("fix $(id)\t\x1b[201~now"), counting(confirms)), std::nullopt);
    EXPECT_EQ(confirms, 1);
    // The terminal hands input over by whole lines, so cat writes nothing until the submit
    // arrives; the poll therefore waits for a file that ends in a newline.
    ASSERT_TRUE(test::eventually([&] { return contents(agent->received).endsWith('\n'); }))
        << server.capture(agent->pane.id).toStdString();
    // One bracketed paste holding the cleaned text, then the submit.
    EXPECT_EQ(contents(agent->received), QByteArray("\x1b[200~fix $(id)\tnow\x1b[201~\n"));
    EXPECT_EQ(buffers(server), QString());
    // The terminal echoes the paste, so $(id) still standing there literally shows that no shell
    // expanded it on the way.
    const auto screen = adapter.screen();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->contains(QStringLiteral("fix $(id)"))) << screen->toStdString();
}

TEST(TmuxPromptAdapterTest, AReasonFromTheConfirmLeavesTheTextUnsubmitted)
{
    test::TmuxServer server;
    if (!server.isUsable())
        GTEST_SKIP() << "tmux is not installed";
    const auto agent = startAgent(server);
    ASSERT_TRUE(agent);
    const TmuxPromptAdapter adapter = adapterFor(server, *agent);

    // The confirm is asked between the paste and the submit, and the reason it gives comes back as
    // the result of send().
    EXPECT_EQ(adapter.send(QStringLiteral("held back"), [] { return std::optional(PromptBlock::inDialog); }),
        PromptBlock::inDialog);
    // The paste is in the agent's input (the terminal echoes it) but no line
    // was submitted.
    ASSERT_TRUE(test::eventually([&] { return server.capture(agent->pane.id).contains(QStringLiteral("held back")); }));
    EXPECT_EQ(contents(agent->received), QByteArray());
    EXPECT_EQ(buffers(server), QString());
    // It was waiting there: an Enter of the user's submits it.
    ASSERT_TRUE(
        server.run({QStringLiteral("send-keys"), QStringLiteral("-t"), agent->pane.id, QStringLiteral("Enter")}));
    EXPECT_TRUE(test::eventually([&] { return contents(agent->received).contains("held back"); }));
}

TEST(TmuxPromptAdapterTest, NeverTypesIntoTheShellLeftWhenTheAgentExited)
{
    test::TmuxServer server;
    if (!server.isUsable())
        GTEST_SKIP() << "tmux is not installed";
    const auto agent = startAgent(server);
    ASSERT_TRUE(agent);
    const TmuxPromptAdapter adapter = adapterFor(server, *agent);
    // Shows that the adapter accepts the pane before the kill, so the noTerminal answers below
    // come from the agent's end and not from a bad setup.
    ASSERT_EQ(adapter.check(), std::nullopt);

    ::kill(agent->agent.pid, SIGTERM);
    // kill() only sends the signal, so wait for the process to go. The pane itself lives on with
    // cat -v, which would take and echo whatever was pasted.
    ASSERT_TRUE(test::eventually([&] { return !test::isAlive(agent->agent.pid); }));
    int confirms = 0;
    EXPECT_EQ(adapter.send(QStringLiteral("rm -rf ~"), counting(confirms)), PromptBlock::noTerminal);
    EXPECT_EQ(confirms, 0);
    EXPECT_EQ(adapter.check(), PromptBlock::noTerminal);
    EXPECT_EQ(adapter.screen(), std::nullopt);
    // Asks tmux directly, since the adapter no longer gives a screen for this pane.
    EXPECT_FALSE(server.capture(agent->pane.id).contains(QStringLiteral("rm -rf")));
    EXPECT_EQ(buffers(server), QString());
}

// The commands as tmux gets them, with a paste that fails: the buffer it
// loaded is deleted by name.
TEST(TmuxPromptAdapterTest, AFailedPasteDeletesItsBuffer)
{
    test::TmuxServer server;
    if (!server.isUsable())
        GTEST_SKIP() << "tmux is not installed";
    const auto agent = startAgent(server);
    ASSERT_TRUE(agent);
    QList<QStringList> calls;
    std::optional<QByteArray> loaded;
    const CommandRunner real = KeyTerminals::runner(10s);
    // Records the arguments of every command, keeps the input of the load and answers the paste
    // with a failure without running it. The rest reaches the real tmux, so the buffer is truly
    // loaded and truly has to be deleted.
    const CommandRunner failingPaste
        = [&](const QString& exe, const QStringList& args, const std::optional<QByteArray>& input) {
              calls.append(args);
              if (args.contains(QStringLiteral("load-buffer")))
                  loaded = input;
              if (args.contains(QStringLiteral("paste-buffer")))
                  return std::optional(ProcessRunner::Result {{}, "no such pane", 1});
              return real(exe, args, input);
          };
    const TmuxPromptAdapter adapter = adapterFor(server, *agent, failingPaste);
    int confirms = 0;
    EXPECT_EQ(adapter.send(QStringLiteral("hello"), counting(confirms)), PromptBlock::noTerminal);
    EXPECT_EQ(confirms, 0);
    EXPECT_EQ(loaded, QByteArray("hello"));

    QString loadName;
    QString deleteName;
    for (const QStringList& args : calls) {
        // With "-S" and the socket in front, the subcommand is at index 2 and, after "-b", the
        // buffer's name is at index 4.
        ASSERT_EQ(args.mid(0, 2), QStringList({QStringLiteral("-S"), server.socket()}));
        if (args.value(2) == u"load-buffer") {
            // The name is compared with itself here, so this line checks the shape alone. The
            // final "-" makes tmux read the text from standard input, which keeps it out of the
            // arguments.
            EXPECT_EQ(args.mid(2), QStringList({"load-buffer", "-b", args.value(4), "-"}));
            loadName = args.value(4);
        }
        if (args.value(2) == u"delete-buffer")
            deleteName = args.value(4);
        // A failed paste must not be followed by an Enter, which would submit whatever the input
        // already held.
        EXPECT_NE(args.value(2), QStringLiteral("send-keys"));
    }
    EXPECT_TRUE(loadName.startsWith(QStringLiteral("pomarel-")));
    // The prefix "pomarel-" takes 8 characters, which leaves 8 for the part that follows it.
    EXPECT_EQ(loadName.size(), 16);
    EXPECT_EQ(deleteName, loadName);
    EXPECT_EQ(buffers(server), QString());
    EXPECT_EQ(contents(agent->received), QByteArray());
}

TEST(TmuxPromptAdapterTest, InvalidHandlesRunNothing)
{
    int calls = 0;
    const CommandRunner counting = [&calls](const QString&, const QStringList&, const std::optional<QByteArray>&) {
        ++calls;
        return std::optional<ProcessRunner::Result>();
    };
    const ProcessKey agent {::getpid(), 0};
    const auto noConfirm = [] { return std::optional<PromptBlock>(); };
    // The first adapter has a relative socket path, the second a pane id with more text after the
    // number; both are refused before a command is run.
    EXPECT_EQ(TmuxPromptAdapter(QStringLiteral("/usr/bin/tmux"), QStringLiteral("relative/sock"), QStringLiteral("%1"),
                  QStringLiteral("/dev/pts/1"), agent, counting)
                  .send(QStringLiteral("x"), noConfirm),
        PromptBlock::noTerminal);
    EXPECT_EQ(TmuxPromptAdapter(QStringLiteral("/usr/bin/tmux"), QStringLiteral("/tmp/s"), QStringLiteral("%1;kill"),
                  QStringLiteral("/dev/pts/1"), agent, counting)
                  .send(QStringLiteral("x"), noConfirm),
        PromptBlock::noTerminal);
    EXPECT_EQ(calls, 0);
}

TEST(TmuxPromptAdapterTest, InstalledIsTheFirstExecutableAtTheFixedPaths)
{
    test::TempHome home;
    const QString missing = home.file(QStringLiteral("bin-a/tmux"));
    const QString present = home.file(QStringLiteral("bin-b/tmux"));
    const QString later = home.file(QStringLiteral("bin-c/tmux"));
    for (const QString& relative : {QStringLiteral("bin-b/tmux"), QStringLiteral("bin-c/tmux")}) {
        home.write(relative, "#!/bin/sh\n");
        // The executable bit matters: the search is for a program that can be run, not just for a
        // file of that name.
        ASSERT_TRUE(QFile::setPermissions(home.file(relative), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // The first path does not exist and the last two do, so the answer shows both that a missing
    // path is passed over and that the earlier of two hits wins.
    ToolPaths::setOverride(Tool::Tmux, {missing, present, later});
    EXPECT_EQ(TmuxPromptAdapter::installed(), present);
    ToolPaths::setOverride(Tool::Tmux, {missing});
    EXPECT_EQ(TmuxPromptAdapter::installed(), std::nullopt);
    // The override is set through a static call and would otherwise still hold for later tests in
    // the same process.
    ToolPaths::clearOverride(Tool::Tmux);
}
