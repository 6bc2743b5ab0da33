/*
 * Drives TerminalAsks against a dialog that a scripted agent draws in a live tmux pane. A test
 * waits until the dialog is on screen, describes the agent to the service as an AgentRow, looks
 * until an ask is offered, and then answers it by its id. The key log written for the agent shows
 * what was typed into it, while a capture of the pane shows what its terminal displays. The steps
 * depend on each other in that order, hence the waits between them.
 */
#include "Platform/ProcFs.h"
#include "Services/Asks/TerminalAsks.h"
#include "Support/SpawnedGroup.h"
#include "Support/TestPaths.h"
#include "Support/TmuxServer.h"

#include <QFile>
#include <QFuture>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <signal.h>

using namespace pomarel;
using namespace std::chrono_literals;
using Choice = RelayMessage::AnswerChoice;

namespace {

QString script()
{
    return test::sourceDir() + QStringLiteral("/tests/Support/fake_dialog_agent.py");
}

QString screenFile(const char* name)
{
    return test::sourceDir() + QStringLiteral("/tests/Services/Asks/screens/") + QString::fromLatin1(name)
        + QStringLiteral(".txt");
}

// Each log line holds one read in hex, so a line "31" comes back as "1". A log that can't be
// opened gives an empty list too, the same as an agent that got no key.
QStringList loggedKeys(const QString& log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList keys;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            keys.append(QString::fromUtf8(QByteArray::fromHex(line)));
    }
    return keys;
}

// Keeps the Qt event loop running while the future is pending. A timeout is recorded as a failure
// but doesn't stop here: result() then blocks until the future finishes.
template <typename T> T wait(QFuture<T> future)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 30000));
    if constexpr (!std::is_void_v<T>)
        return future.result();
}

// Pid and start second together must name the process that really runs in the pane. The last part
// of cwd, "shop", comes back in the label of a successful answer.
AgentRow agentRow(const test::TmuxServer& server, const QString& pane, const QString& tty, const ProcessKey& process)
{
    AgentRow row;
    row.pid = process.pid;
    row.startSec = process.startSec;
    row.kind = AgentKind::gemini;
    row.edit().tty = tty.mid(5); // without "/dev/", as the process table names it
    row.edit().terminal = TerminalLocator::Tmux {server.socket(), pane, {}};
    row.status = AgentStatus::waiting;
    row.statusSince = QDateTime::currentDateTimeUtc().addSecs(-30);
    row.edit().cwd = QStringLiteral("/home/dev/shop");
    return row;
}

// The callbacks capture this, so a Service must stay where it was built. The lists and the flag
// are declared before asks, so they exist before it and outlive it.
struct Service {
    QList<AgentRow> rows;
    bool offering = true;
    QList<std::optional<HookAsk>> changes;
    TerminalAsks asks;

    Service()
        : asks(
            TerminalAsks::Environment::live(), [this] { return rows; }, [this] { return offering; },
            [](const TerminalAsks::Member&) { return false; })
    {
        asks.onChange
            = [this](const TerminalAsks::Member&, const std::optional<HookAsk>& hook) { changes.append(hook); };
    }

    // Looks until the agent's dialog is offered.
    std::optional<RelayMessage::PendingAsk> offered(const AgentRow& row)
    {
        // Each try completes a whole look before it reads the current ask. If the time runs out
        // the result is empty, so callers assert it before use.
        test::eventually(
            [&] {
                wait(asks.look(row, false));
                return asks.current(row.member()).has_value();
            },
            15000);
        return asks.current(row.member());
    }
};

} // namespace

// A stand-in agent in a private tmux server draws Gemini CLI's dialog; the
// service offers it once, and the answer arrives in the agent as the dialog's
// own key.
TEST(TerminalAsksTmuxTest, AnswerIsTypedIntoTheAgentsPane)
{
    test::TmuxServer server;
    if (!server.isUsable())
        GTEST_SKIP() << "tmux is not installed";
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("keys.log"));
    const auto pane
        = server.start({QStringLiteral("/usr/bin/python3"), script(), screenFile("gemini/command"), log}, 100, 30);
    ASSERT_TRUE(pane);
    // The dialog must be drawn before the first look, or there would be nothing on screen to
    // offer.
    ASSERT_TRUE(test::eventually([&] { return server.capture(pane->id).contains(QStringLiteral("Allow once")); }));

    Service service;
    service.rows = {agentRow(server, pane->id, pane->tty, pane->process)};
    const auto ask = service.offered(service.rows.first());
    ASSERT_TRUE(ask) << server.capture(pane->id).toStdString();
    EXPECT_EQ(ask->summary, "npm install left-pad");
    EXPECT_EQ(service.changes.size(), 1);
    // Looking again at an unchanged dialog must not report a second change.
    wait(service.asks.look(service.rows.first(), false));
    EXPECT_EQ(service.changes.size(), 1); // still the one offer

    const AnswerResult result = wait(service.asks.answer(ask->askId, service.rows.first().member(), Choice::allow()));
    EXPECT_EQ(result, AnswerResult::success(QStringLiteral("Gemini CLI \u00B7 shop")));
    // Exactly one key, with no Enter or repeat after it.
    EXPECT_EQ(loggedKeys(log), QStringList {QStringLiteral("1")});
    EXPECT_TRUE(server.capture(pane->id).contains(QStringLiteral("answered")));
}

// The agent is suspended and its shell takes the pane: the offer is answered
// as stale, and neither the agent nor the shell receives a key.
TEST(TerminalAsksTmuxTest, PaneTakenOverByAShellReceivesNothing)
{
    test::TmuxServer server;
    if (!server.isUsable())
        GTEST_SKIP() << "tmux is not installed";
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("keys.log"));
    // The fixed prompt lets the test recognise the shell later by a screen that ends in "$".
    const auto shell = server.start(
        {QStringLiteral("/bin/sh"), QStringLiteral("-i")}, 100, 30, {QStringLiteral("PS1=$ "), QStringLiteral("ENV=")});
    ASSERT_TRUE(shell);
    // With -l tmux sends the text literally, and the closing carriage return makes the shell run
    // it. The agent thus becomes a child of the shell in the same pane.
    ASSERT_TRUE(server.run({QStringLiteral("send-keys"), QStringLiteral("-t"), shell->id, QStringLiteral("-l"),
        QStringLiteral("/usr/bin/python3 %1 %2 %3\r").arg(script(), screenFile("gemini/command"), log)}));
    ASSERT_TRUE(
        test::eventually([&] { return server.capture(shell->id).contains(QStringLiteral("Allow once")); }, 10000));

    // The agent: the shell's child.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(shell->process.pid));
    ASSERT_TRUE(children.open(QIODevice::ReadOnly));
    // The kernel lists child pids separated by spaces, so "4711 " yields 4711.
    const qint32 agentPid = QString::fromLatin1(children.readAll()).trimmed().section(u' ', 0, 0).toInt();
    const auto stat = ProcFs::readStat(agentPid);
    ASSERT_TRUE(stat);
    const ProcessKey agent {agentPid, ProcFs::startSecFromTicks(stat->startTicks)};

    Service service;
    service.rows = {agentRow(server, shell->id, shell->tty, agent)};
    const auto ask = service.offered(service.rows.first());
    ASSERT_TRUE(ask) << server.capture(shell->id).toStdString();

    // The agent reads its keys raw, so it is stopped by a signal rather than by ^Z.
    ASSERT_EQ(::kill(agentPid, SIGSTOP), 0);
    // The signal takes effect asynchronously; state T confirms that the agent has stopped.
    ASSERT_TRUE(test::eventually([&] { return ProcFs::readStat(agentPid)->state == 'T'; }));
    // The shell prints a new prompt once it notices its stopped job. Trimming removes the blank
    // after "$".
    ASSERT_TRUE(test::eventually([&] { return server.capture(shell->id).trimmed().endsWith(u'$'); }))
        << server.capture(shell->id).toStdString();

    const AnswerResult result = wait(service.asks.answer(ask->askId, agent, Choice::allow()));
    EXPECT_EQ(result, AnswerResult::failure(AnswerRefusal::stale));
    EXPECT_TRUE(loggedKeys(log).isEmpty());
    // An empty log proves nothing about the shell. A key typed into it would show after the
    // prompt, as in "$ 1".
    EXPECT_TRUE(server.capture(shell->id).trimmed().endsWith(u'$')) << server.capture(shell->id).toStdString();
    ::kill(agentPid, SIGKILL);
}
