#include "Platform/ProcFs.h"

#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"

#include <QFile>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <memory>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace pomarel;

// A process that starts the same program again in its place keeps its pid,
// name and start, but not its image; renaming itself changes no image.
TEST(ProcFsTest, TheImageMarkChangesWithEveryExecOnly)
{
    test::TempHome home;
    const QString go = home.file(QStringLiteral("go"));
    test::SpawnedGroup shell({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("while [ ! -e \"$1\" ]; do sleep 0.05; done; exec /bin/sh -c 'sleep 300; :'"), QStringLiteral("sh"),
        go});
    ASSERT_TRUE(shell.started());
    // While the kernel is still setting up the new program the mark reads
    // 0 (its memory map is not yet open to readers): wait for the shell.
    std::optional<ProcFs::Stat> before;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (before = ProcFs::readStat(shell.pid())) && before->imageMark != 0u; }, 10000));
    EXPECT_EQ(ProcFs::readStat(shell.pid())->imageMark, before->imageMark);

    QFile(go).open(QIODevice::WriteOnly);
    // The new shell starts `sleep` as its child once it runs.
    std::optional<ProcFs::Stat> after;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            after = ProcFs::readStat(shell.pid());
            return after && after->imageMark != 0u && after->imageMark != before->imageMark;
        },
        20000));
    EXPECT_EQ(after->comm, before->comm);
    EXPECT_EQ(after->startTicks, before->startTicks);

    const std::optional<ProcFs::Stat> self = ProcFs::readStat(::getpid());
    ASSERT_TRUE(self);
    QFile comm(QStringLiteral("/proc/self/comm"));
    ASSERT_TRUE(comm.open(QIODevice::WriteOnly));
    const QByteArray name = self->comm;
    comm.write("renamed-test");
    comm.close();
    EXPECT_EQ(ProcFs::readStat(::getpid())->comm, "renamed-test");
    EXPECT_EQ(ProcFs::readStat(::getpid())->imageMark, self->imageMark);
    if (comm.open(QIODevice::WriteOnly))
        comm.write(name);
}

TEST(ProcFsTest, TheFirstOtherThreadsStartIsThatOfTheEarliestThreadButTheFirst)
{
    test::SpawnedGroup single({QStringLiteral("/bin/sleep"), QStringLiteral("300")});
    ASSERT_TRUE(single.started());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ProcFs::readStat(single.pid()).has_value(); }, 10000));
    EXPECT_FALSE(ProcFs::firstOtherThreadStartTicks(single.pid()));

    std::atomic<bool> done {false};
    std::thread worker([&] {
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    const std::optional<quint64> first = ProcFs::firstOtherThreadStartTicks(::getpid());
    done = true;
    worker.join();
    ASSERT_TRUE(first);
    EXPECT_GE(*first, ProcFs::readStat(::getpid())->startTicks);
    EXPECT_FALSE(ProcFs::firstOtherThreadStartTicks(-1));
}

// A lister kept from one listing to the next sees every listing as it is
// then: processes that started since, and not those that ended; its copies
// list alike. Each process folder comes with its inode, in pid order.
TEST(ProcFsTest, AKeptListerSeesProcessesComeAndGo)
{
    auto find = [](const std::vector<ProcFs::Listed>& listed, qint32 pid) -> const ProcFs::Listed* {
        const auto found = std::find_if(
            listed.cbegin(), listed.cend(), [pid](const ProcFs::Listed& each) { return each.pid == pid; });
        return found != listed.cend() ? &*found : nullptr;
    };
    auto inode = [](qint32 pid) {
        struct stat st { };
        return ::stat(QByteArray("/proc/" + QByteArray::number(pid)).constData(), &st) == 0 ? quint64(st.st_ino) : 0u;
    };
    ProcFs::Lister lister;
    EXPECT_TRUE(find(lister.list(), ::getpid()));

    auto sleeper = std::make_unique<test::SpawnedGroup>(QStringList {QStringLiteral("/bin/sleep"), QStringLiteral("300")});
    ASSERT_TRUE(sleeper->started());
    const qint32 pid = sleeper->pid();
    ProcFs::Lister copy = lister;
    for (ProcFs::Lister* each : {&lister, &copy}) {
        const std::vector<ProcFs::Listed>& listed = each->list();
        const ProcFs::Listed* found = find(listed, pid);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->inode, inode(pid));
        EXPECT_TRUE(find(listed, ::getpid()));
        EXPECT_TRUE(std::is_sorted(listed.cbegin(), listed.cend(),
            [](const ProcFs::Listed& a, const ProcFs::Listed& b) { return a.pid < b.pid; }));
    }
    sleeper.reset();
    EXPECT_FALSE(find(lister.list(), pid));
    ProcFs::Lister moved = std::move(lister);
    EXPECT_TRUE(find(moved.list(), ::getpid()));
}
