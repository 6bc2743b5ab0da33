#include "Services/Processes/AncestryCache.h"

#include "Support/SpawnedGroup.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pomarel;
using test::SpawnedGroup;

namespace {

// sh(sleep 300) -> sh(sleep 303) -> sleep 302: the pids of the three, top first.
struct ThreeLevels {
    SpawnedGroup group {{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("/bin/sh -c '/bin/sleep 302 & exec /bin/sleep 303' & exec /bin/sleep 300")}};
    qint32 top = 0;
    qint32 middle = 0;
    qint32 bottom = 0;

    bool find()
    {
        top = group.pid();
        return test::eventually([this] {
            const ProcessTable table = ProcessTable::snapshot();
            const QList<qint32> below = table.children.value(top);
            if (below.size() != 1)
                return false;
            middle = below.first();
            const QList<qint32> last = table.children.value(middle);
            const ProcessEntry* entry = last.size() == 1 ? table.entry(last.first()) : nullptr;
            const ProcessEntry* mid = table.entry(middle);
            bottom = entry ? entry->pid : 0;
            // Both shells have turned into their sleeps.
            return entry && mid && mid->name == QLatin1String("sleep") && entry->name == QLatin1String("sleep");
        });
    }
};

} // namespace

// Walked once or many times, cut at an agent or not, the kept chains are the
// ones read afresh.
TEST(AncestryCacheTest, GivesTheChainsReadAfresh)
{
    ThreeLevels tree;
    ASSERT_TRUE(tree.group.started());
    ASSERT_TRUE(tree.find());
    const QList<ProcessKey> full = ProcessTable::chainOf(tree.bottom).links;
    ASSERT_GE(full.size(), 4);
    ASSERT_EQ(full.at(3).pid, ::getpid());
    const ProcessKey middleKey = full.at(1);
    const auto atMiddle = [&middleKey](const ProcessKey& link) { return link == middleKey; };

    AncestryCache cache;
    // Nothing is kept before a walk: answering from the kept links alone declines.
    EXPECT_FALSE(cache.keptChainOf(tree.bottom));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(cache.chainOf(tree.bottom).links, full);
        EXPECT_EQ(cache.keptChainOf(tree.bottom).value_or(ProcessTable::Chain()).links, full);
        EXPECT_EQ(cache.keptChainOf(tree.bottom, atMiddle).value_or(ProcessTable::Chain()).links, full.mid(0, 2));
        EXPECT_EQ(cache.chainOf(tree.bottom, atMiddle).links, full.mid(0, 2));
        EXPECT_EQ(cache.chainOf(tree.middle).links, full.mid(1));
        EXPECT_FALSE(cache.chainOf(tree.bottom).viaSharedServer);
        EXPECT_TRUE(cache.chainOf(0).links.isEmpty());
        EXPECT_TRUE(cache.chainOf(-1).links.isEmpty());
    }
    EXPECT_GE(cache.size(), full.size());

    // Ended processes are read again, as a fresh walk reads them (a gone one
    // has no chain, one not yet collected by its new parent is still listed).
    // The two reads are a moment apart while the processes are still ending,
    // so they are compared until they agree: a kept chain given again would
    // never agree once the processes are gone.
    tree.group.kill();
    EXPECT_TRUE(cache.chainOf(tree.top).links.isEmpty());
    for (const qint32 pid : {tree.bottom, tree.middle}) {
        EXPECT_TRUE(test::eventually([&] { return cache.chainOf(pid).links == ProcessTable::chainOf(pid).links; }))
            << pid;
    }
}

// A process whose parent ends is handed to another one; a kept chain through
// the parent that ended is never given again.
TEST(AncestryCacheTest, FollowsAProcessToItsNewParent)
{
    ThreeLevels tree;
    ASSERT_TRUE(tree.group.started());
    ASSERT_TRUE(tree.find());
    AncestryCache cache;
    const QList<ProcessKey> before = cache.chainOf(tree.bottom).links;
    ASSERT_GE(before.size(), 3);
    ASSERT_EQ(before.at(1).pid, tree.middle);

    ASSERT_EQ(::kill(tree.middle, SIGKILL), 0);
    ASSERT_TRUE(test::eventually([&] {
        const QList<ProcessKey> fresh = ProcessTable::chainOf(tree.bottom).links;
        return fresh.size() >= 1 && (fresh.size() == 1 || fresh.at(1).pid != tree.middle);
    }));
    // The kept parent has ended: the chain must be read again.
    EXPECT_FALSE(cache.keptChainOf(tree.bottom));
    const QList<ProcessKey> after = cache.chainOf(tree.bottom).links;
    EXPECT_EQ(after, ProcessTable::chainOf(tree.bottom).links);
    for (const ProcessKey& link : after)
        EXPECT_NE(link.pid, tree.middle);
}
