#include "UI/kit/ListSelection.h"

#include <gtest/gtest.h>

using namespace pomarel;

TEST(ListSelectionTest, StepsAreHeldWithinTheListAndStartAtAnEnd)
{
    const QList<int> ids {7, 8, 9};
    struct Case {
        std::optional<int> current;
        int offset;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {8, -5, 7}, // held at the first
        {8, 1, 9},
        {9, 1, 9}, // no wrapping
        {std::nullopt, 1, 7},
        {std::nullopt, -1, 9},
        {4, 0, 7}, // gone from the list: the first
        {4, -1, 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ListSelection::move(ids, c.current, c.offset), c.expected) << c.offset;
    EXPECT_EQ(ListSelection::move(QList<int> {}, std::optional<int>(7), 1), std::nullopt);
    // The first occurrence of a repeated id counts.
    EXPECT_EQ(ListSelection::move(QList<int> {1, 2, 1, 3}, std::optional<int>(1), 1), 2);
}
