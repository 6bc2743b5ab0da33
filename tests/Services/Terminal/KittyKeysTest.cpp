#include "Services/Terminal/KittyKeys.h"

#include "Platform/ProcFs.h"
#include "Platform/TerminalDevice.h"
#include "Platform/ToolPaths.h"
#include "Services/Terminal/KeyTerminals.h"
#include "Support/PrivateXServer.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"

#include <QFile>
#include <gtest/gtest.h>
#include <signal.h>

using namespace pomarel;

// The real kitty on a private X server, driven over its remote-control socket.
// Each remote command starts kitty's Python client (half a second of CPU on a
// quiet machine) and a screen read takes two or three of them, so the waits
// and the commands' own limit leave room for a loaded machine.
TEST(KittyKeysTest, ReadsAndTypesOnlyWhileTheAgentRunsInTheWindow)
{
    const std::optional<QString> kitty = ToolPaths::find(Tool::Kitty);
    if (!kitty)
        GTEST_SKIP() << "kitty is not installed";
    test::PrivateXServer server;
    if (!server.isRunning())
        GTEST_SKIP() << server.error().toStdString();
    test::TempHome home;
    const QString socket = home.file(QStringLiteral("kitty.sock"));
    const QString pidFile = home.file(QStringLiteral("agent.pid"));
    home.write(QStringLiteral("kitty-config/kitty.conf"), "");
    test::SpawnedGroup terminal({*kitty, QStringLiteral("-o"), QStringLiteral("allow_remote_control=yes"),
                                    QStringLiteral("--listen-on"), QStringLiteral("unix:") + socket,
                                    QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                    QStringLiteral("echo $$ > '%1'; exec /bin/cat -v").arg(pidFile)},
        {{QStringLiteral("DISPLAY"), server.display()},
            {QStringLiteral("KITTY_CONFIG_DIRECTORY"), home.file(QStringLiteral("kitty-config"))}});
    ASSERT_TRUE(terminal.started());
    qint32 pid = 0;
    std::optional<ProcFs::Stat> stat;
    ASSERT_TRUE(test::eventually(
        [&] {
            QFile file(pidFile);
            pid = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
            stat = pid > 0 ? ProcFs::readStat(pid) : std::nullopt;
            return stat && stat->comm == "cat";
        },
        120000));
    const std::optional<QString> device = TerminalDevice::name(quint32(stat->ttyNr));
    ASSERT_TRUE(device);
    const ProcessKey agent {pid, ProcFs::startSecFromTicks(stat->startTicks)};
    KittyKeys keys(*kitty, QStringLiteral("unix:") + socket, QStringLiteral("1"), QStringLiteral("/dev/") + *device,
        agent, KeyTerminals::runner());

    ASSERT_TRUE(test::eventually([&] { return keys.screen().has_value(); }, 120000));
    EXPECT_TRUE(keys.send(QStringLiteral("5\r")));
    // The terminal echoes 5, then cat prints it.
    EXPECT_TRUE(test::eventually([&] { return keys.screen().value_or(QString()).count(QStringLiteral("5")) >= 2; },
        120000))
        << keys.screen().value_or(QStringLiteral("(no screen)")).toStdString();

    // Another window id is not the agent's.
    KittyKeys otherWindow(*kitty, QStringLiteral("unix:") + socket, QStringLiteral("2"),
        QStringLiteral("/dev/") + *device, agent, KeyTerminals::runner());
    EXPECT_FALSE(otherWindow.screen());
    // Once the agent has gone, nothing more.
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(test::eventually([&] { return !test::isAlive(pid); }));
    EXPECT_FALSE(keys.send(QStringLiteral("1")));
    EXPECT_FALSE(keys.screen());
}
