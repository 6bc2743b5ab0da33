#include "Platform/ProcFs.h"

#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"

#include <QFile>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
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
