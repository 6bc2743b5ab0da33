/*
 * These tests check the list of listening TCP sockets that the scanner gets from lsof and from the
 * kernel. Two of them open real sockets in the test process, scan, and compare the result with
 * what was opened, then pass it through the row builder to check the connection count. The others
 * put a shell script in the place of lsof, so that exit statuses, error output, a missing program
 * and a hang can be produced at will. The replacement path goes through static calls, so the
 * fixture takes it back after each test.
 */
#include "Services/Ports/PortScanner.h"

#include "Platform/ToolPaths.h"
#include "Services/Ports/RowBuilder.h"
#include "Support/PortsFakeTool.h"
#include "Support/SpawnedGroup.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace pomarel;

using pomarel::test::SpawnedGroup;
using pomarel::test::writeFakeTool;

namespace {

class PortScannerTest : public ::testing::Test {
protected:
    // The override is set through a static call and not held by the fixture. The temporary
    // directory goes away with the fixture, so an override left behind would point later tests at
    // a deleted script.
    void TearDown() override { ToolPaths::clearOverride(Tool::Lsof); }

    // Writes the body as an executable named lsof in the temporary directory, points the tool
    // lookup at it and runs the ordinary scan. A second call in the same test writes to the same
    // name, so each scan sees the latest body.
    PortScanner::Result runFake(const QByteArray& body)
    {
        ToolPaths::setOverride(Tool::Lsof, {writeFakeTool(m_dir.path(), QStringLiteral("lsof"), body)});
        return PortScanner::runLsof();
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
    // Port 0 lets the kernel choose a free port, which serverPort() then reports, so the test
    // cannot clash with a service on the machine.
    ASSERT_TRUE(v4.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(v6.listen(QHostAddress::LocalHostIPv6, 0)) << "no IPv6 loopback";
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, v4.serverPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    // The connection has to be accepted before the scan. Until then the server's end has no
    // descriptor in this process, and lsof could not attribute it to our pid.
    ASSERT_TRUE(v4.waitForNewConnection(5000));
    QTcpSocket* accepted = v4.nextPendingConnection();
    ASSERT_NE(accepted, nullptr);

    const PortScanner::Result result = PortScanner::runLsof();
    // The message is evaluated only when the assertion fails, so std::get for the error is not
    // reached while the result holds a scan.
    ASSERT_TRUE(std::holds_alternative<LsofScan>(result))
        << std::get<PortScannerError>(result).description().toStdString();
    const LsofScan& scan = std::get<LsofScan>(result);

    // The kernel cuts a command name to 15 bytes, so the expected name is read from /proc instead
    // of being taken from the executable's path.
    QFile commFile(QStringLiteral("/proc/self/comm"));
    ASSERT_TRUE(commFile.open(QIODevice::ReadOnly));
    const QString comm = QString::fromUtf8(commFile.readAll()).trimmed();
    const qint32 self = qint32(::getpid());
    QList<ListeningSocket> ours;
    // Other programs on the machine may be listening too, so the comparison is limited to our own
    // pid.
    for (const ListeningSocket& socket : scan.listening) {
        if (socket.pid == self)
            ours.append(socket);
    }
    // List equality includes the order: the IPv4 listener, opened first, is expected first. The
    // IPv6 address is expected in brackets.
    EXPECT_EQ(ours,
        (QList<ListeningSocket> {
            {self, comm, quint32(::getuid()), QStringLiteral("127.0.0.1"), qint64(v4.serverPort())},
            {self, comm, quint32(::getuid()), QStringLiteral("[::1]"), qint64(v6.serverPort())},
        }));
    // Both ends of the connection are ours: the client's local port and the
    // accepted socket's (the listening port).
    QList<qint64> established = scan.established.value(self);
    // Only the set of ports matters, so both lists are sorted. With a server on 40001 and a client
    // on 52344, both must read 40001, 52344.
    std::sort(established.begin(), established.end());
    QList<qint64> expected {qint64(client.localPort()), qint64(v4.serverPort())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(established, expected);

    // Both listeners belong to one pid and so make one row. The established list holds two ports,
    // but the client's own port is not a listening one, so a single inbound connection is counted.
    const auto rows = RowBuilder::rows(ours, {}, {}, quint32(::getuid()), QString(), {}, scan.established, {}, {});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().inboundConnections, 1);
}

namespace {

// Gives an empty string when the process is gone or its file cannot be opened, so it can be polled
// while a child is starting.
QString commandOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/comm").arg(pid));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// Writes one line per socket in list order, with "-" for an unknown uid. Comparing two such texts
// therefore also compares order and repeats, and a failure shows readable lines.
std::string describe(const QList<ListeningSocket>& sockets)
{
    std::string text;
    for (const ListeningSocket& socket : sockets) {
        text += std::to_string(socket.pid) + " " + socket.command.toStdString() + " uid "
            + (socket.uid ? std::to_string(*socket.uid) : std::string("-")) + " " + socket.address.toStdString() + ":"
            + std::to_string(socket.port) + "\n";
    }
    return text;
}

// Keeps the scan's order and any repeats, so comparing two filtered scans still reveals a
// difference in either.
QList<ListeningSocket> socketsOf(const LsofScan& scan, const QSet<qint32>& pids)
{
    QList<ListeningSocket> found;
    for (const ListeningSocket& socket : scan.listening) {
        if (pids.contains(socket.pid))
            found.append(socket);
    }
    return found;
}

} // namespace

// The kernel's listing and lsof's, taken one after the other, give the same
// sockets and the same port rows for the same processes: IPv4, IPv6, both
// stacks on one socket, loopback and any address, many listeners, a socket
// two processes hold, a listener of another user and an accepted connection.
TEST_F(PortScannerTest, TheKernelsListingGivesTheRowsLsofGives)
{
    if (!ToolPaths::find(Tool::Lsof))
        GTEST_SKIP() << "lsof is not installed";
    const qint32 self = qint32(::getpid());
    const QString comm = commandOf(self);
    const quint32 uid = quint32(::geteuid());
    // The temporary server closes at the end of the statement; it serves just to learn whether an
    // IPv6 loopback address can be bound. Without one, the IPv6 cases are left out and the test
    // still runs.
    const bool ipv6 = QTcpServer().listen(QHostAddress::LocalHostIPv6, 0);

    // The host is the text a scan must show for the address. An any address is expected as "*" in
    // both families and for the dual-stack socket.
    struct Case {
        QHostAddress address;
        QString host;
        bool needsIpv6;
    };
    const QList<Case> cases {
        {QHostAddress::LocalHost, QStringLiteral("127.0.0.1"), false},
        {QHostAddress::AnyIPv4, QStringLiteral("*"), false},
        {QHostAddress::LocalHostIPv6, QStringLiteral("[::1]"), true},
        {QHostAddress::AnyIPv6, QStringLiteral("*"), true},
        {QHostAddress::Any, QStringLiteral("*"), true},
    };
    std::vector<std::unique_ptr<QTcpServer>> servers;
    // Filled as the sockets are opened. Its size is compared at the end, so a socket opened in one
    // of the watched processes without an entry here would fail the test.
    QList<ListeningSocket> expected;
    // Records the socket only after it has been bound. On failure it returns false and leaves both
    // lists alone, so the caller decides whether that is fatal: the address cases assert, the
    // shared port is merely tried.
    const auto listen = [&](const QHostAddress& address, const QString& host, quint16 port = 0) {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(address, port))
            return false;
        expected.append(ListeningSocket {self, comm, uid, host, qint64(server->serverPort())});
        servers.push_back(std::move(server));
        return true;
    };
    for (const Case& item : cases) {
        if (!item.needsIpv6 || ipv6) {
            ASSERT_TRUE(listen(item.address, item.host)) << item.host.toStdString();
        }
    }
    // One port on both loopback addresses is two sockets; on both any
    // addresses, one.
    const quint16 shared = servers.front()->serverPort();
    // Another program may already hold this port on the IPv6 loopback. The shared port cases are
    // then skipped, because that says nothing about the scanner.
    if (ipv6 && listen(QHostAddress::LocalHostIPv6, QStringLiteral("[::1]"), shared)) {
        auto anyV4 = std::make_unique<QTcpServer>();
        auto anyV6 = std::make_unique<QTcpServer>();
        ASSERT_TRUE(anyV4->listen(QHostAddress::AnyIPv4, 0));
        // AnyIPv6 accepts IPv6 only, which lets it share the port with the IPv4 socket. Both
        // appear as "*" with the same pid and port, so two open sockets on, say, 45000 add a
        // single expected entry.
        if (anyV6->listen(QHostAddress::AnyIPv6, anyV4->serverPort())) {
            expected.append(ListeningSocket {self, comm, uid, QStringLiteral("*"), qint64(anyV4->serverPort())});
            // Moving the servers into the list keeps them open beyond this block; otherwise they
            // would close before the scans.
            servers.push_back(std::move(anyV4));
            servers.push_back(std::move(anyV6));
        }
    }
    // Each of these gets its own port and so its own expected entry.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(listen(QHostAddress::LocalHost, QStringLiteral("127.0.0.1")));

    // A connection accepted by the first server.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, shared);
    ASSERT_TRUE(client.waitForConnected(5000));
    ASSERT_TRUE(servers.front()->waitForNewConnection(5000));
    ASSERT_NE(servers.front()->nextPendingConnection(), nullptr);

    // Another user's listener, which only root sees (through either road);
    // started first, so that it inherits nothing of ours.
    std::unique_ptr<SpawnedGroup> stranger;
    // Zero means that no listener of another user was started, and its pid is then left out of the
    // filter.
    qint32 strangerPid = 0;
    if (::geteuid() == 0 && QFile::exists(QStringLiteral("/usr/bin/setpriv"))
        && QFile::exists(QStringLiteral("/usr/bin/python3"))) {
        // The probe finds a free port whose number can be given to the child. It has to be closed
        // before the child starts, or the child could not bind the same address and port.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        // setpriv replaces itself with python3, so the pid of the spawned process is the pid that
        // ends up listening. The long sleep holds the socket open through both scans.
        stranger = std::make_unique<SpawnedGroup>(QStringList {QStringLiteral("/usr/bin/setpriv"),
            QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
            QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
            QStringLiteral("import socket, sys, time\n"
                           "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                           "s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(); time.sleep(600)"),
            QString::number(port)});
        ASSERT_TRUE(stranger->started());
        // A started child has not necessarily bound its port yet. The scan is repeated until
        // exactly one listener of that pid shows up, and a refused scan counts as not yet.
        ASSERT_TRUE(test::eventually([&] {
            const auto scan = PortScanner::kernelScan();
            return scan && socketsOf(*scan, {qint32(stranger->pid())}).size() == 1;
        }));
        strangerPid = qint32(stranger->pid());
        expected.append(ListeningSocket {
            qint32(stranger->pid()), QStringLiteral("python3"), 65534u, QStringLiteral("127.0.0.1"), qint64(port)});
    }

    // A listener this process shares with a child that inherited it.
    const int inherited = ::socket(AF_INET, SOCK_STREAM, 0);
    // This socket comes from a plain socket() call without SOCK_CLOEXEC, so the descriptor
    // survives the exec in the child and two processes hold the same listener.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(inherited, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(inherited, 4), 0);
    // The bind asked for port 0. This call writes the chosen port back into the address in network
    // byte order, hence the ntohs where the entries are built.
    ASSERT_EQ(::getsockname(inherited, reinterpret_cast<sockaddr*>(&address), &size), 0);
    // Closes the descriptor on an early return from a later assertion as well. It is declared
    // before the child, so the child is destroyed first and the descriptor is closed after it.
    const auto closeInherited = qScopeGuard([inherited] { ::close(inherited); });
    SpawnedGroup child({QStringLiteral("/bin/sleep"), QStringLiteral("600")});
    ASSERT_TRUE(child.started());
    // Until its exec a new child still carries this process's command name, while the expected
    // entry says "sleep". Scanning too early would give the wrong name.
    ASSERT_TRUE(test::eventually([&] { return commandOf(child.pid()) == QStringLiteral("sleep"); }));
    // One socket gives two entries, one for each process that holds it.
    expected.append(ListeningSocket {self, comm, uid, QStringLiteral("127.0.0.1"), qint64(ntohs(address.sin_port))});
    expected.append(ListeningSocket {
        qint32(child.pid()), QStringLiteral("sleep"), uid, QStringLiteral("127.0.0.1"), qint64(ntohs(address.sin_port))});
    QSet<qint32> pids {self, qint32(child.pid())};
    if (strangerPid)
        pids.insert(strangerPid);

    // Nothing is opened or closed between the two scans, so a difference between them comes from
    // how they list and not from a change in the sockets.
    const std::optional<LsofScan> kernel = PortScanner::kernelScan();
    ASSERT_TRUE(kernel.has_value()) << "the kernel refused to list the sockets";
    const PortScanner::Result lsof = PortScanner::runLsof();
    ASSERT_TRUE(std::holds_alternative<LsofScan>(lsof));

    const QList<ListeningSocket> fromKernel = socketsOf(*kernel, pids);
    const QList<ListeningSocket> fromLsof = socketsOf(std::get<LsofScan>(lsof), pids);
    EXPECT_EQ(describe(fromKernel), describe(fromLsof));
    // Order is left out here, as it depends on how the sockets were opened. The entries are
    // distinct, so finding each of them and then matching the count rules out extras.
    for (const ListeningSocket& socket : expected)
        EXPECT_TRUE(fromKernel.contains(socket)) << socket.pid << " " << socket.command.toStdString() << " "
                                                 << socket.address.toStdString() << ":" << socket.port;

    // With IPv6 and all shared ports available this is 49: five address cases, two for the shared
    // ports, forty loopback listeners and two for the inherited socket. The other user's listener
    // makes it 50.
    EXPECT_EQ(fromKernel.size(), expected.size());

    // Each scan is combined with its own established connections, so the rows compare those from
    // both sources as well as the listeners.
    const auto rows = [&](const QList<ListeningSocket>& sockets, const LsofScan& scan) {
        return RowBuilder::rows(sockets, {}, {}, uid, QString(), {}, scan.established, {}, {});
    };
    const QList<PortRow> kernelRows = rows(fromKernel, *kernel);
    EXPECT_EQ(kernelRows, rows(fromLsof, std::get<LsofScan>(lsof)));
    // The child and the other user's process have rows of their own, so ours is looked up by pid
    // and not by position.
    const auto ownRow = std::find_if(kernelRows.cbegin(), kernelRows.cend(), [&](const PortRow& row) { return row.pid == self; });
    ASSERT_NE(ownRow, kernelRows.cend());
    EXPECT_EQ(ownRow->inboundConnections, 1);
}

// The exit status alone does not decide the result. Status 1 is accepted when there is a listing
// or no error text, and is a failure when there is error text without a listing; status 2 is a
// failure even with some output.
TEST_F(PortScannerTest, ExitStatusesAndFailures)
{
    auto scan = runFake("exit 1");
    ASSERT_TRUE(std::holds_alternative<LsofScan>(scan)) << "status 1 is a normal empty answer";
    EXPECT_EQ(std::get<LsofScan>(scan), LsofScan());

    // The script prints lsof's field format, one field per line: p for the pid, c for the command,
    // u for the uid and n for the address. The doubled backslashes leave the line breaks to the
    // shell's printf.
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

    // A partial listing does not rescue this status, in contrast to status 1 above.
    scan = runFake("echo 'p1'; exit 2");
    ASSERT_TRUE(std::holds_alternative<PortScannerError>(scan));
    EXPECT_EQ(std::get<PortScannerError>(scan).description(), QStringLiteral("lsof failed (code 2)"));

    // The arguments reach lsof as they are, one by one.
    const QString argsFile = m_dir.filePath(QStringLiteral("args"));
    // The quoted "$@" keeps an argument whole even if it contains spaces, and one line per
    // argument makes the list comparable afterwards.
    scan = runFake("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + QFile::encodeName(argsFile) + "'");
    QFile args(argsFile);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // The last line break would leave an empty piece at the end of the split, so empty parts are
    // dropped.
    EXPECT_EQ(QString::fromUtf8(args.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts), PortScanner::arguments());

    // A program that cannot be started is told apart from one that ran and failed by the error's
    // kind, not by an exit code.
    ToolPaths::setOverride(Tool::Lsof, {m_dir.filePath(QStringLiteral("missing"))});
    scan = PortScanner::runLsof();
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
    // The arguments pass through two shells: the word sh fills $0 of the inner one, so that "$@"
    // there is again the full list. Root would read past mode 000, hence the change of user, and
    // private propagation keeps the mount over /proc out of the rest of the system. The real lsof
    // is named by its full path because the override points at this script.
    const PortScanner::Result scan = runFake(
        "exec /usr/bin/unshare -m --propagation private /bin/sh -c 'mount -t tmpfs -o mode=000 none /proc "
        "&& exec /usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/lsof \"$@\"' sh \"$@\"");
    ASSERT_TRUE(std::holds_alternative<PortScannerError>(scan)) << "an unreadable process table listed as no ports";
    EXPECT_EQ(std::get<PortScannerError>(scan).description(), QStringLiteral("lsof failed (code 1)"));
}

// The script ignores SIGTERM, and the sleep it starts inherits that, so a polite request to end
// has no effect and only SIGKILL helps. The scan must still return with a timeout error.
TEST_F(PortScannerTest, AHungLsofIsEndedEvenWhenItIgnoresSigterm)
{
    const QString pidFile = m_dir.filePath(QStringLiteral("pid"));
    // The shell writes its own pid before it starts looping, so the test can look for the process
    // afterwards.
    const auto scan
        = runFake("echo $$ > '" + QFile::encodeName(pidFile) + "'; trap '' TERM; while :; do sleep 1; done");
    ASSERT_TRUE(std::holds_alternative<PortScannerError>(scan));
    EXPECT_EQ(std::get<PortScannerError>(scan).description(), QStringLiteral("lsof did not respond within 3 seconds"));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(file.readAll().trimmed().toInt());
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only asks whether the pid exists. An ended child that nobody
    // has waited for would still be found, so this also requires that the process was reaped.
    EXPECT_NE(::kill(pid, 0), 0) << "the fake lsof is gone";
}
