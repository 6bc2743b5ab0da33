/*
 * Literal sockets, process details and containers go into the row builder, and the tests check the
 * port rows that come out; no real process or tool is involved. Small helpers make the input: a
 * socket on any address, details with an optional repository, and a call with the less used
 * arguments left empty. The rules covered are the merging of sockets by process, the source of the
 * uid, project names and paths, the sort order, and which rows receive containers.
 */
#include "Services/Ports/RowBuilder.h"

#include <gtest/gtest.h>

using namespace pomarel;

namespace {

const QString home = QStringLiteral("/home/ann");
constexpr quint32 me = 1000;

// The uid defaults to the current user of these tests. An explicit nullopt stands for a socket
// whose owner lsof did not report.
ListeningSocket sock(qint32 pid, const char* command, qint64 port, std::optional<quint32> uid = me)
{
    return ListeningSocket {pid, QString::fromUtf8(command), uid, QStringLiteral("*"), port};
}

// Without a root there is no repository, and the row then belongs to no project whatever its
// folder is.
ProcessDetails detailsIn(qint32 pid, const QString& cwd, std::optional<QString> root = std::nullopt)
{
    ProcessDetails d;
    d.pid = pid;
    d.uid = me;
    d.executablePath = QStringLiteral("/usr/bin/node");
    d.cwd = cwd;
    d.arguments = {QStringLiteral("/usr/bin/node"), QStringLiteral("server.js")};
    if (root) {
        d.repository = GitRepository {*root, QStringLiteral("main")};
        d.gitBranch = QStringLiteral("main");
    }
    return d;
}

// CPU values, owners and process entries stay empty here; a test that needs them calls the builder
// directly.
QList<PortRow> build(const QList<ListeningSocket>& sockets, const QHash<qint32, ProcessDetails>& details = {},
    const QHash<qint32, QList<qint64>>& established = {}, const QList<Container>& containers = {})
{
    return RowBuilder::rows(sockets, details, {}, me, home, {}, established, {}, containers);
}

} // namespace

// Three sockets of one pid, with port 3000 given twice and out of order, must become one row with
// the ports 3000 and 5173.
TEST(RowBuilder, BuildsOneRowPerProcess)
{
    ProcessDetails d = detailsIn(10, QStringLiteral("/home/ann/web/packages/ui"), QStringLiteral("/home/ann/web"));
    d.memoryBytes = 4096;
    d.pgid = 10;
    ProcessEntry entry;
    entry.pid = 10;
    entry.startSec = 1234;
    entry.startTicks = 5678;
    // After the sockets and details come the CPU share by pid, the current uid and home folder,
    // the owner by pid, the local ports of established connections by pid, the process entries and
    // the containers.
    const auto rows = RowBuilder::rows({sock(10, "node", 5173), sock(10, "node", 3000), sock(10, "node", 3000)},
        {{10, d}}, {{10, 2.5}}, me, home, {{10, QStringLiteral("Claude Code")}}, {{10, {3000, 3000, 41000, 5173}}},
        {{10, entry}}, {});
    ASSERT_EQ(rows.size(), 1);
    const PortRow& row = rows.first();
    EXPECT_EQ(row.ports, (QList<qint64> {3000, 5173}));
    EXPECT_EQ(row.commandLine, QStringLiteral("node server.js"));
    EXPECT_EQ(row.group, ProcessGroup::dev);
    EXPECT_TRUE(row.isKillable);
    EXPECT_EQ(row.cpuPercent, 2.5);
    EXPECT_EQ(row.memoryBytes, 4096u);
    EXPECT_EQ(row.pgid, 10);
    EXPECT_EQ(row.owner, QStringLiteral("Claude Code"));
    EXPECT_EQ(row.startSec, 1234u);
    EXPECT_EQ(row.startTicks, 5678u);
    EXPECT_EQ(row.inboundConnections, 3) << "repeated entries count; the outgoing 41000 does not";
    // The project is named after the last part of the repository root. The subpath is the working
    // folder with the root taken off: /home/ann/web/packages/ui without /home/ann/web leaves
    // packages/ui.
    EXPECT_EQ(row.project, QStringLiteral("web"));
    EXPECT_EQ(row.projectRoot, QStringLiteral("/home/ann/web"));
    EXPECT_EQ(row.projectSubpath, QStringLiteral("packages/ui"));
    EXPECT_EQ(row.gitBranch, QStringLiteral("main"));
    EXPECT_TRUE(row.flags.isEmpty());
}

TEST(RowBuilder, ProjectSubpathOnlyInsideTheRoot)
{
    const QString root = QStringLiteral("/home/ann/web");
    struct Case {
        std::optional<QString> cwd;
        std::optional<QString> subpath;
    };
    // The "-old" folder begins with the same characters as the root but lies beside it, so a plain
    // prefix test would be wrong. The root itself and an unknown folder give no subpath either,
    // while the project stays "web" throughout.
    const QList<Case> cases {
        {root, std::nullopt},
        {root + QStringLiteral("-old"), std::nullopt},
        {root + QStringLiteral("/a/b"), QStringLiteral("a/b")},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        ProcessDetails d = detailsIn(1, QString(), root);
        d.cwd = c.cwd;
        const auto rows = build({sock(1, "node", 3000)}, {{1, d}});
        EXPECT_EQ(rows.first().project, QStringLiteral("web"));
        EXPECT_EQ(rows.first().projectSubpath, c.subpath) << c.cwd.value_or(QString()).toStdString();
    }
}

// The uid from the process details comes first and lsof's fills in when it is missing. A process
// is killable only when the uid found this way is the current user's, so an unknown uid means no.
TEST(RowBuilder, UidFallsBackToLsofAndDecidesKillable)
{
    ProcessDetails noUid = detailsIn(1, QStringLiteral("/home/ann/x"));
    noUid.uid.reset();
    const auto rows = build(
        {sock(1, "node", 3000, me), sock(2, "node", 3001, std::nullopt), sock(3, "node", 3002, 0)}, {{1, noUid}});
    // The indexes rely on the sort order: pids 1 and 2 follow their ports 3000 and 3001, and pid
    // 3, in the system group, comes last.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[0].isKillable) << "details without a uid use lsof's";
    EXPECT_FALSE(rows[1].isKillable) << "no uid anywhere";
    EXPECT_FALSE(rows[2].isKillable);
    EXPECT_EQ(rows[2].group, ProcessGroup::system) << "another user's process";
    // Pid 2 has no details, so there are no arguments to build a command line from.
    EXPECT_EQ(rows[1].commandLine, std::nullopt);
}

// The input is shuffled so that each sort key has to do some work. "api" before "Web" shows that
// case is ignored, since a capital W would otherwise sort first. Port 1000 is the lowest among the
// node rows, yet comes after them because its process has no project.
TEST(RowBuilder, SortsByGroupProjectPortAndPid)
{
    const auto rows = build(
        {
            sock(1, "postgres", 5432),
            sock(2, "node", 4000),
            sock(3, "node", 3000),
            sock(4, "node", 3000),
            sock(5, "node", 1000),
            sock(6, "sshd", 22, 0),
            sock(7, "node", 2000),
        },
        {
            {2, detailsIn(2, QStringLiteral("/home/ann/Web"), QStringLiteral("/home/ann/Web"))},
            {3, detailsIn(3, QStringLiteral("/home/ann/api"), QStringLiteral("/home/ann/api"))},
            {4, detailsIn(4, QStringLiteral("/home/ann/api"), QStringLiteral("/home/ann/api"))},
            {5, detailsIn(5, QStringLiteral("/tmp"))},
            {7, detailsIn(7, QStringLiteral("/home/ann/Web"), QStringLiteral("/home/ann/Web"))},
        });
    QList<qint32> order;
    for (const PortRow& row : rows)
        order.append(row.pid);
    // api (3000: pids 3 then 4), Web (2000, 4000), no project, then data, then
    // system.
    EXPECT_EQ(order, (QList<qint32> {3, 4, 7, 2, 5, 1, 6}));
}

// A container is matched by the host port it publishes: the pair 8080, 80 goes with the proxy on
// 8080. The node process listens on 8080 too but gets nothing, because the command must also be a
// Docker one. The container without ports appears on no row.
TEST(RowBuilder, AttachesContainersToDockerHostRows)
{
    Container web {QStringLiteral("aaaaaaaaaaaa"), QStringLiteral("web"), QStringLiteral("nginx"), QStringLiteral("Up"),
        std::nullopt, {{8080, 80}}};
    Container db {QStringLiteral("bbbbbbbbbbbb"), QStringLiteral("db"), QStringLiteral("postgres"),
        QStringLiteral("Up"), std::nullopt, {{5432, 5432}}};
    Container hidden {QStringLiteral("cccccccccccc"), QStringLiteral("x"), QString(), QString(), std::nullopt, {}};
    const auto rows
        = build({sock(50, "docker-proxy", 8080, 0), sock(51, "docker-proxy", 5432, 0), sock(52, "node", 8080)}, {}, {},
            {web, db, hidden});
    for (const PortRow& row : rows) {
        if (row.pid == 50)
            EXPECT_EQ(row.containers, QList<Container> {web});
        else if (row.pid == 51)
            EXPECT_EQ(row.containers, QList<Container> {db});
        else
            EXPECT_TRUE(row.containers.isEmpty()) << "not a Docker host";
    }
}

// Only the first argument is shortened, to its last path part. A trailing slash is ignored, so
// /opt/app/ becomes app, and a program made of slashes alone has no such part and stays as it is.
// An empty list gives no command line, not an empty one.
TEST(RowBuilder, CommandLineShortensTheProgram)
{
    const QList<std::pair<QStringList, std::optional<QString>>> cases {
        {{}, std::nullopt},
        {{QStringLiteral("/usr/bin/python3"), QStringLiteral("-m"), QStringLiteral("http.server")},
            QStringLiteral("python3 -m http.server")},
        {{QStringLiteral("/opt/app/")}, QStringLiteral("app")},
        {{QStringLiteral("///")}, QStringLiteral("///")},
        {{QStringLiteral("node")}, QStringLiteral("node")},
    };
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(RowBuilder::commandLine(arguments), expected) << arguments.join(' ').toStdString();
}
