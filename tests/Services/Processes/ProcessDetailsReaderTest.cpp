/*
 * Reads details of real processes and compares them with what the tests know about them: a shell
 * started in a chosen folder, a process that has ended, and the test process itself. The shell
 * child must be running its final command line before anything is read, so its helper class waits
 * for that in the constructor. Parsing of the memory figures is checked apart, on fixed text.
 */
#include "Services/Processes/ProcessDetailsReader.h"

#include "Platform/ProcFs.h"
#include "Platform/ProcMemory.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pomarel;

namespace {

// A shell child in `folder` that sleeps, with an argument holding a blank
// (sleep itself would refuse one and end at once), stopped and reaped when
// the object goes.
class Sleeper {
public:
    explicit Sleeper(const QString& folder)
    {
        m_process.setWorkingDirectory(folder);
        // The trailing "exit 0" gives the shell something to do after sleep, so it stays as the
        // parent instead of replacing itself with sleep; the executable and arguments checked
        // later are therefore the shell's.
        m_process.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("/bin/sleep 60; exit 0"), QStringLiteral("two words")});
        m_process.waitForStarted();
        // The child may still be between fork and exec; wait (bounded) until
        // it runs the shell with its arguments.
        const QString cmdline = QStringLiteral("/proc/%1/cmdline").arg(m_process.processId());
        // At most 500 tries 10 ms apart, about five seconds. Running out is not reported here; the
        // checks in the test would then fail.
        for (int i = 0; i < 500; ++i) {
            QFile file(cmdline);
            if (file.open(QIODevice::ReadOnly) && file.readAll().startsWith("/bin/sh"))
                break;
            QThread::msleep(10);
        }
    }
    ~Sleeper()
    {
        m_process.kill();
        // Waiting after the kill collects the child, so no zombie is left behind.
        m_process.waitForFinished();
    }
    qint32 pid() const { return qint32(m_process.processId()); }

private:
    QProcess m_process;
};

} // namespace

TEST(ProcessDetailsReader, ReadsAnotherProcess)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("work dir"));
    QDir().mkpath(folder);
    Sleeper sleeper(folder);
    ASSERT_GT(sleeper.pid(), 0);

    // Taken before the read so that it is a lower bound for the sample time.
    const quint64 before = ProcessInspector::monotonicNs();
    const ProcessDetails d = ProcessInspector::details(sleeper.pid());
    EXPECT_EQ(d.pid, sleeper.pid());
    EXPECT_EQ(d.ppid, qint32(::getpid()));
    EXPECT_TRUE(d.pgid);
    EXPECT_EQ(d.uid, quint32(::getuid()));
    // /bin/sh is often a symbolic link, while the kernel reports the resolved file, so the
    // expected path is resolved too.
    EXPECT_EQ(d.executablePath, QFileInfo(QStringLiteral("/bin/sh")).canonicalFilePath());
    EXPECT_EQ(d.cwd, QFileInfo(folder).canonicalFilePath());
    EXPECT_EQ(
        d.arguments, (QStringList {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("/bin/sleep 60; exit 0"),
                         QStringLiteral("two words")}));
    ASSERT_TRUE(d.memoryBytes);
    EXPECT_GT(*d.memoryBytes, 0u);
    EXPECT_TRUE(d.cpuTimeNs);
    EXPECT_GE(d.sampledAtNs, before);
    EXPECT_FALSE(d.repository);

    // Given the stat file and owner a scan read a moment ago, the details
    // are those read afresh (the figures that move with time aside).
    const std::vector<ProcFs::ScanItem> scanned = ProcFs::scanPids({sleeper.pid()});
    ASSERT_EQ(scanned.size(), 1u);
    ProcessDetails fromScan = ProcessInspector::details(sleeper.pid(), &scanned.front());
    ProcessDetails again = ProcessInspector::details(sleeper.pid());
    EXPECT_TRUE(fromScan.cpuTimeNs && fromScan.memoryBytes);
    // These three differ between two reads of the same process, so they are cleared on both sides
    // before the whole structs are compared.
    for (ProcessDetails* each : {&fromScan, &again}) {
        each->sampledAtNs = 0;
        each->cpuTimeNs.reset();
        each->memoryBytes.reset();
    }
    EXPECT_EQ(fromScan, again);
}

TEST(ProcessDetailsReader, DeletedFolderKeepsItsPathAndAGoneProcessGivesNothing)
{
    QTemporaryDir dir;
    // Resolved while the parent folder exists; a folder already removed has no canonical path to
    // compare with.
    const QString folder = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/doomed");
    QDir().mkpath(folder);
    Sleeper sleeper(folder);
    // The shell still has this as its working directory. Linux then marks the link's target as
    // deleted, and the expected value is the plain path without that mark.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_EQ(ProcessInspector::details(sleeper.pid()).cwd, folder);
    // Agent rows read the folder alone, the same way.
    EXPECT_EQ(ProcessInspector::currentFolder(sleeper.pid()), folder);

    QProcess done;
    done.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(done.waitForFinished());
    const qint32 gone = qint32(done.processId());
    const ProcessDetails d = ProcessInspector::details(gone);
    ProcessDetails expected;
    expected.pid = gone;
    // The sample time is set even when nothing can be read, so it is copied over; all other fields
    // but the pid must keep their defaults.
    expected.sampledAtNs = d.sampledAtNs;
    EXPECT_EQ(d, expected);
}

TEST(ProcessDetailsReader, CpuTimeGrowsWithWork)
{
    const qint32 self = qint32(::getpid());
    const auto first = ProcessInspector::details(self).cpuTimeNs;
    ASSERT_TRUE(first);
    // Volatile keeps the compiler from dropping the loop that burns CPU time.
    volatile quint64 sink = 0;
    const quint64 start = ProcessInspector::monotonicNs();
    while (ProcessInspector::monotonicNs() - start < 300'000'000ULL)
        sink = sink + 1;
    EXPECT_GT(*ProcessInspector::details(self).cpuTimeNs, *first);
}

TEST(ProcMemory, ParsesStatm)
{
    // The second field counts resident pages, so 250 pages of 4096 bytes give 1,024,000. Zero
    // pages is a valid answer, unlike a missing or non-numeric field, which gives none.
    const QList<std::pair<const char*, std::optional<quint64>>> cases {
        {"1000 250 30 4 0 80 0\n", 250u * 4096},
        {"1000 0 0 0 0 0 0", 0u},
        {"1000", std::nullopt},
        {"1000 x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ProcMemory::parseStatm(text, std::strlen(text), 4096), expected) << text;
}
