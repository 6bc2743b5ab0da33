#include "Services/Processes/ProcessTableReader.h"

#include "Platform/ProcFs.h"
#include "Support/SpawnedGroup.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pomarel;
using namespace std::chrono_literals;
using test::SpawnedGroup;

namespace {

// Long enough that no read in a test is a full one unless the test says so.
constexpr std::chrono::nanoseconds never = 24h;

// A named pipe that a shell waits on (`read x < pipe`) until the test lets
// it go on.
class Gate {
public:
    Gate(const QTemporaryDir& dir, const char* name)
        : m_path(dir.filePath(QString::fromLatin1(name)))
    {
        EXPECT_EQ(::mkfifo(QFile::encodeName(m_path).constData(), 0600), 0);
    }
    ~Gate()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    QString path() const { return m_path; }
    // The line the shell reads; the pipe is held open so it is not lost
    // before the shell opens its end.
    void open()
    {
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_fd, 0);
        ASSERT_EQ(::write(m_fd, "go\n", 3), 3);
    }

private:
    QString m_path;
    int m_fd = -1;
};

// The name of the program `pid` runs, once it has run to where it waits
// (every process these tests wait for sleeps or reads a gate). A process
// still being set up by exec already bears its new name while the kernel
// is still placing its code and stack, so its image mark is not final yet.
QString commandName(qint32 pid)
{
    const auto stat = ProcFs::readStat(pid);
    return stat && stat->state == 'S' ? QString::fromUtf8(stat->comm) : QString();
}

// What a whole read of the machine says of `pids` (their entries, or their
// absence, and their children) matches `table`, whose children and parents
// are those a table built afresh from its entries has.
void expectAsWholeRead(const ProcessTable& table, const QList<qint32>& pids)
{
    QList<ProcessEntry> entries = table.entries.values();
    std::sort(entries.begin(), entries.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    const ProcessTable afresh(entries, table.sharedServers);
    EXPECT_EQ(table.children, afresh.children);
    EXPECT_EQ(table.parents.size(), afresh.parents.size());
    for (const ProcessEntry& entry : std::as_const(entries))
        EXPECT_EQ(table.parents.value(entry.pid, -1), afresh.parents.value(entry.pid, -1)) << "parent of " << entry.pid;

    const ProcessTable whole = ProcessTable::snapshot();
    for (const qint32 pid : pids) {
        SCOPED_TRACE(pid);
        const ProcessEntry* expected = whole.entry(pid);
        const ProcessEntry* actual = table.entry(pid);
        ASSERT_EQ(bool(actual), bool(expected));
        if (expected) {
            EXPECT_EQ(*actual, *expected);
        }
        EXPECT_EQ(table.children.value(pid), whole.children.value(pid));
    }
}

} // namespace

// Between full reads, the reader reads only what changed, and its table still
// says of every process what a whole read says: processes that start, end,
// lose their parent, or start another program in place of themselves right
// after they were made; a long-known process is not opened again. Each read
// names the processes it found changed, and never one that changed as
// unchanged: what is built from an unchanged process is kept on its word.
TEST(ProcessTableReaderTest, FollowsChangesAsAWholeReadSeesThem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Gate leave(dir, "leave"), replace(dir, "replace"), early(dir, "early");
    SpawnedGroup settled({QStringLiteral("/bin/sleep"), QStringLiteral("300")});
    ASSERT_TRUE(settled.started());
    ASSERT_TRUE(test::eventually([&] { return commandName(settled.pid()) == QLatin1String("sleep"); }));

    ProcessTableReader reader;
    std::chrono::nanoseconds now = 1h;
    auto read = [&](const QSet<qint32>& watched = {}) {
        now += 2s;
        return reader.read(watched, now, never);
    };
    reader.read({}, now, never);
    EXPECT_TRUE(reader.lastReadWasFull());
    EXPECT_EQ(reader.readNumber(), 1u);
    EXPECT_TRUE(reader.lastChanged().contains(settled.pid()));
    // Whether the last read named each of `pids` as changed.
    auto changed = [&](const QList<qint32>& pids) {
        QList<bool> named;
        for (const qint32 pid : pids)
            named.append(reader.lastChanged().contains(pid));
        return named;
    };

    // A shell whose child shell leaves a sleep behind when let go, and one
    // that starts sleep in its own place when let go.
    SpawnedGroup leaving({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("/bin/sh -c '/bin/sleep 301 & read x < %1'; /bin/sleep 310; exit 0").arg(leave.path())});
    SpawnedGroup replacing({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("read x < %1; exec /bin/sleep 302").arg(replace.path())});
    ASSERT_TRUE(leaving.started());
    ASSERT_TRUE(replacing.started());
    qint32 inner = 0, sleeper = 0;
    ASSERT_TRUE(test::eventually([&] {
        const ProcessTable whole = ProcessTable::snapshot();
        inner = whole.children.value(leaving.pid()).value(0);
        sleeper = whole.children.value(inner).value(0);
        return sleeper > 0 && commandName(sleeper) == QLatin1String("sleep");
    }));
    const QList<qint32> ours {settled.pid(), leaving.pid(), inner, sleeper, replacing.pid()};

    expectAsWholeRead(read(), ours);
    EXPECT_FALSE(reader.lastReadWasFull());
    EXPECT_EQ(reader.readNumber(), 2u);
    EXPECT_TRUE(reader.lastRead().contains(inner));
    EXPECT_FALSE(reader.lastRead().contains(settled.pid()));
    EXPECT_EQ(changed(ours), QList<bool>({false, true, true, true, true}));
    // The new ones are read once more, then no more; unchanged, they are
    // not named, whether read or kept.
    expectAsWholeRead(read(), ours);
    EXPECT_TRUE(reader.lastRead().contains(inner));
    EXPECT_EQ(changed(ours), QList<bool>({false, false, false, false, false}));
    expectAsWholeRead(read({settled.pid()}), ours);
    for (const qint32 pid : ours)
        EXPECT_EQ(reader.lastRead().contains(pid), pid == settled.pid()) << pid;
    EXPECT_EQ(changed(ours), QList<bool>({false, false, false, false, false}));

    // The inner shell ends: its sleep gets another parent.
    leave.open();
    ASSERT_TRUE(test::eventually([&] { return !test::isAlive(inner) && !ProcFs::readStat(inner); }));
    expectAsWholeRead(read(), ours);
    EXPECT_NE(reader.table().entry(sleeper)->ppid, inner);
    // Gone, and given another parent.
    EXPECT_EQ(changed(ours), QList<bool>({false, false, true, true, false}));

    // A process made and read once that then starts another program in its
    // place is read once more; a long-known one is read when watched.
    SpawnedGroup fresh({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("read x < %1; exec /bin/sleep 303").arg(early.path())});
    ASSERT_TRUE(fresh.started());
    ASSERT_TRUE(test::eventually([&] { return commandName(fresh.pid()) == QLatin1String("sh"); }));
    read();
    EXPECT_EQ(reader.table().entry(fresh.pid())->name, QStringLiteral("sh"));
    early.open();
    replace.open();
    ASSERT_TRUE(test::eventually([&] {
        return commandName(fresh.pid()) == QLatin1String("sleep")
            && commandName(replacing.pid()) == QLatin1String("sleep");
    }));
    expectAsWholeRead(read({replacing.pid()}), ours + QList<qint32> {fresh.pid()});
    EXPECT_EQ(reader.table().entry(replacing.pid())->name, QStringLiteral("sleep"));
    // Another program in the same process is a change.
    EXPECT_EQ(changed({replacing.pid(), fresh.pid(), leaving.pid()}), QList<bool>({true, true, false}));

    // An ended process drops out.
    const qint32 ended = settled.pid();
    settled.kill();
    expectAsWholeRead(read(), ours);
    EXPECT_FALSE(reader.table().entry(ended));
    EXPECT_TRUE(reader.lastChanged().contains(ended));

    // A process that took the pid of one that ended is read as the new one.
    const qint32 reused = replacing.pid();
    replacing.kill();
    const std::unique_ptr<SpawnedGroup> successor
        = SpawnedGroup::withPid(reused, {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("exec sleep 304")});
    if (successor) {
        ASSERT_TRUE(test::eventually([&] { return commandName(reused) == QLatin1String("sleep"); }));
        expectAsWholeRead(read(), {reused});
        EXPECT_TRUE(reader.lastChanged().contains(reused));
    }
}

// A long-known process that starts another program in its place unwatched
// is seen by the next full read, due once the last one is old enough.
TEST(ProcessTableReaderTest, ReadsEverythingOnceTheLastFullReadIsOld)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Gate replace(dir, "replace");
    SpawnedGroup replacing({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("read x < %1; exec /bin/sleep 305").arg(replace.path())});
    ASSERT_TRUE(replacing.started());
    ASSERT_TRUE(test::eventually([&] { return commandName(replacing.pid()) == QLatin1String("sh"); }));

    ProcessTableReader reader;
    reader.read({}, 10s, 15s);
    reader.read({}, 12s, 15s);
    EXPECT_FALSE(reader.lastReadWasFull());
    replace.open();
    ASSERT_TRUE(test::eventually([&] { return commandName(replacing.pid()) == QLatin1String("sleep"); }));
    EXPECT_EQ(reader.read({}, 24s, 15s).entry(replacing.pid())->name, QStringLiteral("sh"));
    EXPECT_EQ(reader.read({}, 25s, 15s).entry(replacing.pid())->name, QStringLiteral("sleep"));
    EXPECT_TRUE(reader.lastReadWasFull());
    EXPECT_TRUE(reader.lastRead().contains(replacing.pid()));
}

// The stat files a read opened stay at hand for the figures of the same pass
// (a watched process's CPU time as just read); a process whose entry was kept
// from an earlier read has none, so the pass reads it itself.
TEST(ProcessTableReaderTest, KeepsTheStatFilesItReadForTheSamePass)
{
    SpawnedGroup busy({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
    SpawnedGroup settled({QStringLiteral("/bin/sleep"), QStringLiteral("300")});
    ASSERT_TRUE(busy.started());
    ASSERT_TRUE(settled.started());
    ASSERT_TRUE(test::eventually([&] { return commandName(settled.pid()) == QLatin1String("sleep"); }));

    ProcessTableReader reader;
    reader.read({}, 1h, never);
    ASSERT_NE(reader.lastStat(settled.pid()), nullptr);
    reader.read({busy.pid()}, 1h + 2s, never);
    reader.read({busy.pid()}, 1h + 4s, never);
    EXPECT_EQ(reader.lastStat(settled.pid()), nullptr);
    const ProcFs::Stat* first = reader.lastStat(busy.pid());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->pid, busy.pid());
    const quint64 before = first->utimeTicks + first->stimeTicks;
    ASSERT_TRUE(test::eventually([&] {
        const std::optional<ProcFs::Stat> now = ProcFs::readStat(busy.pid());
        return now && now->utimeTicks + now->stimeTicks > before;
    }));
    reader.read({busy.pid()}, 1h + 6s, never);
    const ProcFs::Stat* again = reader.lastStat(busy.pid());
    ASSERT_NE(again, nullptr);
    EXPECT_GT(again->utimeTicks + again->stimeTicks, before);
}
