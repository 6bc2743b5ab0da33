// A row built from a real process that agent detection recognises: a copy of
// sleep named claude, running in a subfolder of a git repository, with and
// without a Claude Code session file.
#include "Services/Agents/AgentDetector.h"
#include "Services/Agents/AgentRowBuilder.h"
#include "Services/Agents/ClaudeSessionReader.h"
#include "Services/Ports/GitBranch.h"
#include "Services/Processes/ProcessTable.h"
#include "Support/SpawnedGroup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pomarel;

namespace {

// Missing parent folders are made first, because QFile does not create them. The fatal assertion
// ends this helper alone, and GoogleTest allows it here because the function returns void.
void writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

} // namespace

TEST(AgentRowLive, RowOfADetectedAgent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The canonical path matters because /proc reports a working folder with symbolic links
    // resolved. With a linked temporary folder, the later comparison of row.cwd() with work would
    // fail.
    const QString root = QDir(dir.path()).canonicalPath();
    const QString repo = root + QStringLiteral("/shop");
    const QString work = repo + QStringLiteral("/api");
    QDir().mkpath(work);
    // A .git folder holding just HEAD is enough here for GitBranch to find the repository and read
    // the branch "main".
    writeFile(repo + QStringLiteral("/.git/HEAD"), "ref: refs/heads/main\n");
    const QString agentPath = root + QStringLiteral("/bin/claude");
    QDir().mkpath(root + QStringLiteral("/bin"));
    // Linux takes a process's name from the file it executes, so the copy runs as "claude" while
    // behaving as sleep.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), agentPath));
    QFile::setPermissions(agentPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // exec replaces the shell, so agent.pid() becomes the agent's own pid. The paths travel as
    // environment variables and need no escaping inside the command, and && keeps the agent from
    // starting in the wrong folder.
    test::SpawnedGroup agent(
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("cd \"$WORK\" && exec \"$AGENT\" 300")},
        {{QStringLiteral("WORK"), work}, {QStringLiteral("AGENT"), agentPath}});
    ASSERT_TRUE(agent.started());
    ProcessTable table;
    // Until exec has happened the pid still belongs to the shell. Each try takes a new snapshot,
    // and the one that satisfies the check is the table the detector gets below.
    ASSERT_TRUE(test::eventually([&] {
        table = ProcessTable::snapshot();
        const ProcessEntry* entry = table.entry(agent.pid());
        return entry && entry->name == QStringLiteral("claude");
    })) << "the agent did not start";

    AgentDetector::Cache cache;
    const QList<AgentProcess> detected
        = AgentDetector::agents(table, ::getuid(), cache, AgentDetector::Readers::live(), {});
    // The search goes by pid because the machine may be running other agents of the same user.
    const auto found
        = std::find_if(detected.cbegin(), detected.cend(), [&](const AgentProcess& a) { return a.pid == agent.pid(); });
    ASSERT_NE(found, detected.cend());

    // The tree sample the monitor takes: working folder and its repository.
    AgentTreeUsage usage;
    usage.cwd = QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(agent.pid()));
    usage.repository = GitBranch::repository(*usage.cwd);
    ASSERT_TRUE(usage.repository);
    usage.gitBranch = usage.repository->branch;
    usage.memoryBytes = 1 << 20;

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // One agent goes in, so front() is its row.
    AgentRow row = AgentRowBuilder::rows({*found}, {{agent.pid(), usage}}, {}, {}, {}, {}, now).front();
    EXPECT_EQ(row.pid, agent.pid());
    EXPECT_EQ(row.kind, AgentKind::claude);
    EXPECT_EQ(row.startSec, table.entry(agent.pid())->startSec);
    EXPECT_EQ(row.member(), table.entry(agent.pid())->key());
    EXPECT_EQ(row.label(), QStringLiteral("Claude Code \u00B7 api"));
    EXPECT_EQ(row.cwd(), work);
    EXPECT_EQ(row.project(), QStringLiteral("shop"));
    // The repository is root/shop and the working folder root/shop/api, which leaves "api" as the
    // subpath and "shop" as the project.
    EXPECT_EQ(row.projectSubpath(), QStringLiteral("api"));
    EXPECT_EQ(row.usageProject(), QStringLiteral("shop"));
    EXPECT_EQ(row.gitBranch(), QStringLiteral("main"));
    // No session and no CPU figure yet (the first pass has none): idle by CPU.
    EXPECT_EQ(row.status, AgentStatus::idle);
    EXPECT_EQ(row.statusSource, AgentStatusSource::cpu);
    EXPECT_EQ(row.sessionRead(), SessionRead::unavailable());

    // Its session file says it waits for the user.
    ClaudeSessionReader reader;
    reader.directory = root + QStringLiteral("/sessions");
    // The session began 60 seconds before now and its status changed 30 seconds later, so both
    // times lie in the past.
    const qint64 started = now.toMSecsSinceEpoch() - 60'000;
    writeFile(reader.directory + QStringLiteral("/%1.json").arg(agent.pid()),
        QStringLiteral(R"({"pid":%1,"sessionId":"s-live","status":"waiting","startedAt":%2,)"
                       R"("statusUpdatedAt":%3,"waitingFor":"approve Bash","kind":"interactive"})")
            .arg(agent.pid())
            .arg(started)
            .arg(started + 30'000)
            .toUtf8());
    // A CPU figure of 0.0 is now supplied as well, yet the status comes from the session file: the
    // row waits instead of being idle.
    row = AgentRowBuilder::rows({*found}, {{agent.pid(), usage}}, {{agent.pid(), 0.0}}, {}, {}, reader.sessions(), now)
              .front();
    EXPECT_EQ(row.status, AgentStatus::waiting);
    EXPECT_EQ(row.statusSource, AgentStatusSource::claude);
    EXPECT_EQ(row.statusSince, QDateTime::fromMSecsSinceEpoch(started + 30'000, Qt::UTC));
    EXPECT_EQ(row.waitingFor(), QStringLiteral("approve Bash"));
    EXPECT_EQ(row.claudeSessionId(), QStringLiteral("s-live"));
    EXPECT_EQ(row.sessionRead(), SessionRead::waiting(QStringLiteral("approve Bash")));
    EXPECT_EQ(title(row.status), QStringLiteral("Waiting for you"));
}
