#include "Services/Ports/PortScanner.h"

#include "Platform/ToolPaths.h"
#include "Services/Ports/RowBuilder.h"
#include "Support/PortsFakeTool.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pomarel;
using pomarel::test::writeFakeTool;

namespace {

class PortScannerTest : public ::testing::Test {
protected:
    void TearDown() override { ToolPaths::clearOverride(Tool::Lsof); }

    PortScanner::Result runFake(const QByteArray& body)
    {
        ToolPaths::setOverride(Tool::Lsof, {writeFakeTool(m_dir.path(), QStringLiteral("lsof"), body)});
        return PortScanner::run();
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(PortScannerTest, RealLsofSeesOurListenersAndTheAcceptedConnection)
{
    if (!ToolPaths::find(Tool::Lsof))
        GTEST_SKIP() << "lsof is not installed";
    QTcpServer v4;
    QTcpServer v6;
    ASSERT_TRUE(v4.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(v6.listen(QHostAddress::LocalHostIPv6, 0)) << "no IPv6 loopback";
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, v4.serverPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    ASSERT_TRUE(v4.waitForNewConnection(5000));
    QTcpSocket* accepted = v4.nextPendingConnection();
    ASSERT_NE(accepted, nullptr);

    const PortScanner::Result result = PortScanner::scan().result();
    ASSERT_TRUE(std::holds_alternative<LsofScan>(result))
        << std::get<PortScannerError>(result).description().toStdString();
    const LsofScan& scan = std::get<LsofScan>(result);

    QFile commFile(QStringLiteral("/proc/self/comm"));
    ASSERT_TRUE(commFile.open(QIODevice::ReadOnly));
    const QString comm = QString::fromUtf8(commFile.readAll()).trimmed();
    const qint32 self = qint32(::getpid());
    QList<ListeningSocket> ours;
    for (const ListeningSocket& socket : scan.listening) {
        if (socket.pid == self)
            ours.append(socket);
    }
    EXPECT_EQ(ours,
        (QList<ListeningSocket> {
            {self, comm, quint32(::getuid()), QStringLiteral("127.0.0.1"), qint64(v4.serverPort())},
            {self, comm, quint32(::getuid()), QStringLiteral("[::1]"), qint64(v6.serverPort())},
        }));
    // Both ends of the connection are ours: the client's local port and the
    // accepted socket's (the listening port).
    QList<qint64> established = scan.established.value(self);
    std::sort(established.begin(), established.end());
    QList<qint64> expected {qint64(client.localPort()), qint64(v4.serverPort())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(established, expected);

    const auto rows = RowBuilder::rows(ours, {}, {}, quint32(::getuid()), QString(), {}, scan.established, {}, {});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().inboundConnections, 1);
}

TEST_F(PortScannerTest, ExitStatusesAndFailures)
{
    auto scan = runFake("exit 1");
    ASSERT_TRUE(std::holds_alternative<LsofScan>(scan)) << "status 1 is a normal empty answer";
    EXPECT_EQ(std::get<LsofScan>(scan), LsofScan());

    scan = runFake("printf 'p42\\ncnode\\nu7\\nn*:3000\\n'; exit 1");
    ASSERT_TRUE(std::holds_alternative<LsofScan>(scan));
    EXPECT_EQ(std::get<LsofScan>(scan).listening.size(), 1);

    // Status 1 after an error and with no listing is lsof failing, not a
    // machine without ports; a listing with an error keeps its sockets.
    scan = runFake("echo \"lsof: can't open /proc\" >&2; exit 1");
    ASSERT_TRUE(std::holds_alternative<PortScannerError>(scan));
    EXPECT_EQ(std::get<PortScannerError>(scan).description(), QStringLiteral("lsof failed (code 1)"));
    scan = runFake("printf 'p42\\ncnode\\nu7\\nn*:3000\\n'; echo 'lsof: no pwd entry' >&2; exit 1");
    ASSERT_TRUE(std::holds_alternative<LsofScan>(scan));
    EXPECT_EQ(std::get<LsofScan>(scan).listening.size(), 1);

    scan = runFake("echo 'p1'; exit 2");
    ASSERT_TRUE(std::holds_alternative<PortScannerError>(scan));
    EXPECT_EQ(std::get<PortScannerError>(scan).description(), QStringLiteral("lsof failed (code 2)"));

    // The arguments reach lsof as they are, one by one.
    const QString argsFile = m_dir.filePath(QStringLiteral("args"));
    scan = runFake("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + QFile::encodeName(argsFile) + "'");
    QFile args(argsFile);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(args.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts), PortScanner::arguments());

    ToolPaths::setOverride(Tool::Lsof, {m_dir.filePath(QStringLiteral("missing"))});
    scan = PortScanner::run();
    ASSERT_TRUE(std::holds_alternative<PortScannerError>(scan));
    EXPECT_EQ(std::get<PortScannerError>(scan).kind, PortScannerError::Kind::notStarted);
}

// The real lsof failing as it does on Linux: it cannot read /proc (here an
// empty, unreadable /proc in a private mount namespace, read by another
// user), says so and exits with 1, as it does when it finds nothing.
TEST_F(PortScannerTest, RealLsofThatCannotReadTheProcessTableFails)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/lsof")) || ::geteuid() != 0
        || !QFile::exists(QStringLiteral("/usr/bin/unshare")) || !QFile::exists(QStringLiteral("/usr/bin/setpriv")))
        GTEST_SKIP() << "needs lsof, unshare and setpriv, run as root";
    const PortScanner::Result scan = runFake(
        "exec /usr/bin/unshare -m --propagation private /bin/sh -c 'mount -t tmpfs -o mode=000 none /proc "
        "&& exec /usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/lsof \"$@\"' sh \"$@\"");
    ASSERT_TRUE(std::holds_alternative<PortScannerError>(scan)) << "an unreadable process table listed as no ports";
    EXPECT_EQ(std::get<PortScannerError>(scan).description(), QStringLiteral("lsof failed (code 1)"));
}

TEST_F(PortScannerTest, AHungLsofIsEndedEvenWhenItIgnoresSigterm)
{
    const QString pidFile = m_dir.filePath(QStringLiteral("pid"));
    const auto scan
        = runFake("echo $$ > '" + QFile::encodeName(pidFile) + "'; trap '' TERM; while :; do sleep 1; done");
    ASSERT_TRUE(std::holds_alternative<PortScannerError>(scan));
    EXPECT_EQ(std::get<PortScannerError>(scan).description(), QStringLiteral("lsof did not respond within 3 seconds"));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(file.readAll().trimmed().toInt());
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0) << "the fake lsof is gone";
}
