/*
 * Drives the Docker scanner through a shell script posing as the docker tool, so listing,
 * container actions and failures can be checked without an engine. The fixture writes a recorded
 * listing and the script into a temporary folder and points ToolPaths at the script, which logs
 * its arguments; the tests read that log back to see what was run. One test uses the real
 * command-line tool with a socket that does not exist, and the last one hands label, port and id
 * strings straight to the parsing functions.
 */
#include "Services/Ports/DockerScanner.h"

#include "Platform/ToolPaths.h"
#include "Services/Ports/RowBuilder.h"
#include "Support/PortsFakeTool.h"
#include "Support/TempHome.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pomarel;
using pomarel::test::TempHome;
using pomarel::test::writeFakeTool;

namespace {

// Three of the five lines become containers. The first publishes one port for IPv4 and IPv6, and
// the last lacks Image, Labels and Status but is kept, because it has an id and a name.
const QByteArray recordedPs
    = R"({"Command":"\"docker-entrypoint.s…\"","ID":"3f4e5a6b7c8d","Image":"postgres:16","Labels":"com.docker.compose.project=shop,com.docker.compose.service=db","Names":"shop-db-1","Ports":"0.0.0.0:5432->5432/tcp, :::5432->5432/tcp","Status":"Up 3 hours"}
{"ID":"aaaabbbbcccc","Image":"redis","Labels":"","Names":"cache","Ports":"127.0.0.1:6379->6379/tcp","Status":"Up 2 minutes"}
{"ID":"000011112222","Image":"busybox","Status":"Up 1 second"}
not json at all
{"ID":"ddddeeeeffff","Names":"worker","Ports":"8080/tcp"}
)";

class DockerScannerTest : public ::testing::Test {
protected:
    // The override is shared by the whole process, so it has to go after each test; otherwise the
    // next one would look for a script in a folder that is already deleted.
    void TearDown() override { ToolPaths::clearOverride(Tool::Docker); }

    // A fake docker that records its arguments and prints the recorded
    // listing for "ps".
    void installFake(const QByteArray& extra = {})
    {
        QFile listing(m_dir.filePath(QStringLiteral("ps.out")));
        ASSERT_TRUE(listing.open(QIODevice::WriteOnly));
        listing.write(recordedPs);
        listing.close();
        // The path goes into the script between single quotes, so it must not contain one itself.
        const QByteArray dir = QFile::encodeName(m_dir.path());
        // The extra text runs after the call is logged and before the listing is printed, so "exit
        // 1" there fails every call but still records it. The closing "exit 0" matters for stop
        // and restart: the comparison with ps fails for them, and that failure would otherwise
        // become the exit status of the script.
        ToolPaths::setOverride(Tool::Docker,
            {writeFakeTool(m_dir.path(), QStringLiteral("docker"),
                "printf '%s\\n' \"$*\" >> '" + dir + "/calls'\n" + extra + "\n[ \"$1\" = ps ] && cat '" + dir
                    + "/ps.out'\nexit 0")});
    }

    // Gives one entry per run, with the arguments joined by spaces, so the log does not show where
    // one argument ends. If the script never ran there is no log, which reads as an empty list.
    QStringList calls() const
    {
        QFile file(m_dir.filePath(QStringLiteral("calls")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Holds ps.out, the script and its log. It is deleted with the fixture, so no call is carried
    // over into another test.
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(DockerScannerTest, ListsContainersAndAttachesThemToTheHostRow)
{
    installFake();
    const auto containers = DockerScanner::list();
    ASSERT_TRUE(containers);
    EXPECT_EQ(calls(), QStringList {QStringLiteral("ps --format {{json .}}")});
    ASSERT_EQ(containers->size(), 3) << "the line without Names and the broken line are dropped";
    const Container& db = containers->at(0);
    EXPECT_EQ(db.id, QStringLiteral("3f4e5a6b7c8d"));
    EXPECT_EQ(db.name, QStringLiteral("shop-db-1"));
    EXPECT_EQ(db.image, QStringLiteral("postgres:16"));
    EXPECT_EQ(db.status, QStringLiteral("Up 3 hours"));
    EXPECT_EQ(db.composeProject, QStringLiteral("shop"));
    // The IPv4 and IPv6 entries for 5432 fold into one mapping, host port first.
    EXPECT_EQ(db.ports, (QList<Container::PortMapping> {{5432, 5432}}));
    EXPECT_EQ(containers->at(2).name, QStringLiteral("worker"));
    // "8080/tcp" names a container port with no host side, so there is nothing to map.
    EXPECT_TRUE(containers->at(2).ports.isEmpty());

    // Port 5432 is held twice, by docker-proxy as 900 and by an ordinary postgres as 902. Matching
    // on the port number alone would attach shop-db-1 to both.
    const QList<ListeningSocket> sockets {
        {900, QStringLiteral("docker-proxy"), 0, QStringLiteral("0.0.0.0"), 5432},
        {901, QStringLiteral("docker-proxy"), 0, QStringLiteral("127.0.0.1"), 6379},
        {902, QStringLiteral("postgres"), 1000, QStringLiteral("127.0.0.1"), 5432},
    };
    const auto rows = RowBuilder::rows(sockets, {}, {}, 1000, QStringLiteral("/home/ann"), {}, {}, {}, *containers);
    QHash<qint32, QStringList> attached;
    for (const PortRow& row : rows) {
        for (const Container& container : row.containers)
            attached[row.pid].append(container.name);
    }
    EXPECT_EQ(attached.value(900), QStringList {QStringLiteral("shop-db-1")});
    EXPECT_EQ(attached.value(901), QStringList {QStringLiteral("cache")});
    EXPECT_FALSE(attached.contains(902)) << "only Docker's host processes carry containers";
}

TEST_F(DockerScannerTest, ActionsRunOnlyForValidIds)
{
    installFake();
    // Rejected in turn: upper-case hex, 11 digits, text after a good id, a leading dash that
    // docker would read as an option, nothing at all, and 65 digits, one more than a full id has.
    for (const char* id : {"3F4E5A6B7C8D", "3f4e5a6b7c8", "3f4e5a6b7c8d; rm -rf ~", "-rm3f4e5a6b7c8d", "",
             "3f4e5a6b7c8d3f4e5a6b7c8d3f4e5a6b7c8d3f4e5a6b7c8d3f4e5a6b7c8d3f4e5"})
        EXPECT_FALSE(DockerScanner::perform(DockerScanner::Action::stop, QString::fromUtf8(id))) << id;
    EXPECT_TRUE(calls().isEmpty()) << "nothing ran for an invalid id";

    EXPECT_TRUE(DockerScanner::perform(DockerScanner::Action::stop, QStringLiteral("3f4e5a6b7c8d")));
    EXPECT_TRUE(DockerScanner::perform(DockerScanner::Action::restart, QString(64, QLatin1Char('a'))));
    EXPECT_EQ(
        calls(), (QStringList {QStringLiteral("stop 3f4e5a6b7c8d"), QStringLiteral("restart ") + QString(64, 'a')}));

    // Replaces the script with one that fails for stop only. A non-zero exit must come back as
    // false even though the id is valid.
    installFake("[ \"$1\" = stop ] && exit 1");
    EXPECT_FALSE(DockerScanner::perform(DockerScanner::Action::stop, QStringLiteral("3f4e5a6b7c8d")));
}

TEST_F(DockerScannerTest, FailingOrMissingDockerGivesNoList)
{
    installFake("exit 1");
    EXPECT_FALSE(DockerScanner::list()) << "a non-zero exit";
    // An override that names no existing file must give no executable at all, rather than falling
    // back to a docker installed on the machine.
    ToolPaths::setOverride(Tool::Docker, {m_dir.filePath(QStringLiteral("nothing-here"))});
    EXPECT_FALSE(DockerScanner::executable());
    EXPECT_FALSE(DockerScanner::list());
    EXPECT_FALSE(DockerScanner::perform(DockerScanner::Action::stop, QStringLiteral("3f4e5a6b7c8d")));
}

TEST_F(DockerScannerTest, RealCliWithoutARunningEngine)
{
    const auto docker = DockerScanner::executable();
    if (!docker)
        GTEST_SKIP() << "the docker command-line tool is not installed";
    TempHome home;
    // qgetenv returns an empty array both for an unset and for an empty variable, so the flag
    // below decides whether to restore the value or remove it.
    const QByteArray savedHost = qgetenv("DOCKER_HOST");
    const bool hadHost = qEnvironmentVariableIsSet("DOCKER_HOST");
    qputenv("DOCKER_HOST", "unix://" + QFile::encodeName(m_dir.filePath(QStringLiteral("no-engine.sock"))));
    qputenv("DOCKER_CONFIG", QFile::encodeName(home.file(QStringLiteral(".docker"))));
    EXPECT_FALSE(DockerScanner::list()) << "docker exits non-zero when its engine is not running";
    if (hadHost)
        qputenv("DOCKER_HOST", savedHost);
    else
        qunsetenv("DOCKER_HOST");
    qunsetenv("DOCKER_CONFIG");
}

TEST(DockerParsing, LabelsPortsAndIds)
{
    // The key has to start the text or follow a comma directly, so a leading space makes it a
    // different key. Only the first "=" after the key separates the value, which keeps "a=b"
    // whole.
    const QList<std::pair<const char*, std::optional<QString>>> labels {
        {"a=b,com.docker.compose.project=web,c=d", QStringLiteral("web")},
        {"com.docker.compose.project=", std::nullopt},
        {"com.docker.compose.project=a=b", QStringLiteral("a=b")},
        {" com.docker.compose.project=web", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : labels)
        EXPECT_EQ(DockerScanner::composeProject(QString::fromUtf8(text)), expected) << text;

    using Ports = QList<Container::PortMapping>;
    // A mapping needs a host address and an arrow, so "9000->9000/tcp" gives nothing, and neither
    // do ranges such as 8000-8002. Entries may be separated with or without a space, and udp
    // counts like tcp.
    const QList<std::pair<const char*, Ports>> ports {
        {"0.0.0.0:5432->5432/tcp, :::5432->5432/tcp", {{5432, 5432}}},
        {"8080/tcp", {}},
        {"127.0.0.1:8000-8002->8000-8002/tcp", {}},
        {"0.0.0.0:8080->80/tcp,0.0.0.0:8443->443/tcp", {{8080, 80}, {8443, 443}}},
        {"[::]:9000->9000/udp", {{9000, 9000}}},
        {"9000->9000/tcp", {}},
        {"", {}},
    };
    for (const auto& [text, expected] : ports)
        EXPECT_EQ(DockerScanner::ports(QString::fromUtf8(text)), expected) << text;

    EXPECT_TRUE(DockerScanner::isValidID(QStringLiteral("0123456789ab")));
    EXPECT_FALSE(DockerScanner::isValidID(QStringLiteral("0123456789aB")));
}
