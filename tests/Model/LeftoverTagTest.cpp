/*
 * Checks how row flags turn into orphan and idle tags, and the order and titles of the process
 * groups.
 */
#include "Model/LeftoverTag.h"

#include "Model/ProcessGroup.h"

#include <gtest/gtest.h>

using namespace pomarel;

TEST(LeftoverTag, OrphanTagFirstWithSortedReasons)
{
    // The flags go in with idle first, yet the orphan tag must come out first, with its two
    // reasons joined by a comma and the folder before the parent. Tag order and reason order
    // therefore don't follow the order of the flags given.
    const auto tags = LeftoverTag::tags({RowFlag::idle, RowFlag::folderDeleted, RowFlag::parentExited});
    ASSERT_EQ(tags.size(), 2);
    EXPECT_EQ(tags[0], (LeftoverTag {true, QStringLiteral("folder was deleted, parent process exited")}));
    EXPECT_EQ(tags[0].title(), QStringLiteral("orphan"));
    EXPECT_EQ(tags[1], (LeftoverTag {false, QStringLiteral("no connections, no CPU")}));
    EXPECT_EQ(tags[1].title(), QStringLiteral("idle"));

    EXPECT_EQ(LeftoverTag::tags({RowFlag::parentExited}),
        QList<LeftoverTag> {(LeftoverTag {true, QStringLiteral("parent process exited")})});
    EXPECT_TRUE(LeftoverTag::tags({}).isEmpty());
}

TEST(ProcessGroup, TitlesInOrder)
{
    QStringList titles;
    for (ProcessGroup group : allProcessGroups)
        titles.append(title(group));
    EXPECT_EQ(titles,
        (QStringList {QStringLiteral("Dev"), QStringLiteral("Databases & containers"), QStringLiteral("System")}));
}
