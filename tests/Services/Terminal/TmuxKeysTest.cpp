#include "Services/Terminal/TmuxKeys.h"

#include "Platform/ProcFs.h"
#include "Services/Terminal/KeyTerminals.h"
#include "Support/SpawnedGroup.h"
#include "Support/TmuxServer.h"

#include <gtest/gtest.h>
#include <signal.h>

using namespace pomarel;
using namespace std::chrono_literals;

namespace {

TmuxKeys keysFor(const test::TmuxServer& server, const test::TmuxServer::Pane& pane)
{
    return TmuxKeys(server.tmux(), server.socket(), pane.id, pane.tty, pane.process, KeyTerminals::runner(10s));
}

QStringList lines(const std::optional<QString>& screen)
{
    return screen ? screen->split(QLatin1Char('\n')) : QStringList {};
}

} // namespace

TEST(TmuxKeysTest, ReadsThePaneLineByLineAndTypesIntoIt)
{
    test::TmuxServer server;
    if (!server.isUsable())
        GTEST_SKIP() << "tmux is not installed";
    // A line longer than the pane is wide, then `cat -v` that shows what it gets.
    const auto pane = server.start({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                       QStringLiteral("printf '%0100d\\n' 0; exec cat -v")},
        80);
    ASSERT_TRUE(pane);
    TmuxKeys keys = keysFor(server, *pane);
    ASSERT_TRUE(test::eventually([&] { return server.capture(pane->id).contains(QLatin1Char('0')); }));

    const QStringList shown = lines(keys.screen());
    ASSERT_GE(shown.size(), 2);
    // The wrapped line comes back as the two lines the pane shows.
    EXPECT_EQ(shown[0], QString(80, QLatin1Char('0')));
    EXPECT_EQ(shown[1], QString(20, QLatin1Char('0')));

    EXPECT_TRUE(keys.send(QStringLiteral("1\r")));
    // The terminal echoes the 1, and cat prints the line it read.
    EXPECT_TRUE(test::eventually([&] { return lines(keys.screen()).mid(2, 2) == QStringList({"1", "1"}); }))
        << server.capture(pane->id).toStdString();

    // Free text arrives literally and cleaned: a leading dash is no option,
    // and the bracketed-paste end marker and line end are gone.
    EXPECT_TRUE(keys.send(QStringLiteral("-n $(id) ;\x1b[201~x\n")));
    EXPECT_TRUE(keys.send(QStringLiteral("\r")));
    EXPECT_TRUE(test::eventually([&] { return lines(keys.screen()).contains(QStringLiteral("-n $(id) ;x")); }))
        << server.capture(pane->id).toStdString();
    EXPECT_FALSE(server.capture(pane->id).contains(QStringLiteral("^[")));

    EXPECT_TRUE(keys.takesText());
    EXPECT_EQ(keys.pace(), 500ms);
    EXPECT_EQ(keys.callTime(), 300ms);
}

TEST(TmuxKeysTest, RefusesAPaneInCopyModeOrShowingAnotherTerminal)
{
    test::TmuxServer server;
    if (!server.isUsable())
        GTEST_SKIP() << "tmux is not installed";
    const auto pane = server.start({QStringLiteral("/bin/cat"), QStringLiteral("-v")});
    const auto other = server.start({QStringLiteral("/bin/cat"), QStringLiteral("-v")});
    ASSERT_TRUE(pane && other);
    TmuxKeys keys = keysFor(server, *pane);
    ASSERT_TRUE(test::eventually([&] { return keys.screen().has_value(); }));

    ASSERT_TRUE(server.run({QStringLiteral("copy-mode"), QStringLiteral("-t"), pane->id}));
    EXPECT_FALSE(keys.send(QStringLiteral("1")));
    EXPECT_FALSE(keys.screen());
    ASSERT_TRUE(server.run({QStringLiteral("send-keys"), QStringLiteral("-t"), pane->id, QStringLiteral("-X"),
        QStringLiteral("cancel")}));
    EXPECT_TRUE(keys.send(QStringLiteral("1")));

    // The pane id with another pane's tty (a pane handed to someone else).
    TmuxKeys wrongTty(server.tmux(), server.socket(), pane->id, other->tty, other->process, KeyTerminals::runner(10s));
    EXPECT_FALSE(wrongTty.send(QStringLiteral("2")));
    EXPECT_FALSE(wrongTty.screen());
    // Synchronized panes would type into the other panes too.
    ASSERT_TRUE(server.run({QStringLiteral("set-option"), QStringLiteral("-w"), QStringLiteral("-t"), pane->id,
        QStringLiteral("synchronize-panes"), QStringLiteral("on")}));
    EXPECT_FALSE(keys.send(QStringLiteral("3")));

    // Nothing is typed for an empty text or an invalid socket or pane.
    EXPECT_FALSE(keys.send(QString()));
    int calls = 0;
    const CommandRunner counting = [&calls](const QString&, const QStringList&, const std::optional<QByteArray>&) {
        ++calls;
        return std::optional<ProcessRunner::Result>();
    };
    TmuxKeys badSocket(server.tmux(), QStringLiteral("relative/sock"), pane->id, pane->tty, pane->process, counting);
    TmuxKeys badPane(server.tmux(), server.socket(), QStringLiteral("%1;kill"), pane->tty, pane->process, counting);
    EXPECT_FALSE(badSocket.send(QStringLiteral("1")));
    EXPECT_FALSE(badPane.screen());
    EXPECT_EQ(calls, 0);
}

TEST(TmuxKeysTest, NeverTypesIntoTheShellLeftWhenTheAgentExited)
{
    test::TmuxServer server;
    if (!server.isUsable())
        GTEST_SKIP() << "tmux is not installed";
    // The "agent" is the pane's first program; a shell takes the pane after it.
    const auto pane = server.start({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("/bin/cat -v; exec /bin/sh -c 'exec cat -v'")});
    ASSERT_TRUE(pane);
    qint32 agentPid = 0;
    ASSERT_TRUE(test::eventually([&] {
        for (const qint32 pid : ProcFs::listPids()) {
            const auto stat = ProcFs::readStat(pid);
            if (stat && stat->ppid == pane->process.pid && stat->comm == "cat")
                agentPid = pid;
        }
        return agentPid != 0;
    }));
    const auto stat = ProcFs::readStat(agentPid);
    ASSERT_TRUE(stat);
    TmuxKeys keys(server.tmux(), server.socket(), pane->id, pane->tty,
        ProcessKey {agentPid, ProcFs::startSecFromTicks(stat->startTicks)}, KeyTerminals::runner(10s));
    EXPECT_TRUE(keys.send(QStringLiteral("1\r")));
    EXPECT_TRUE(keys.screen());

    ::kill(agentPid, SIGTERM);
    // The pane lives on with another program in its foreground.
    ASSERT_TRUE(test::eventually([&] { return !test::isAlive(agentPid); }));
    ASSERT_TRUE(server.run({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("-t"), pane->id,
        QStringLiteral("#{pane_dead}")}));
    EXPECT_FALSE(keys.send(QStringLiteral("2\r")));
    EXPECT_FALSE(keys.screen());
    EXPECT_FALSE(server.capture(pane->id).contains(QLatin1Char('2')));
}
