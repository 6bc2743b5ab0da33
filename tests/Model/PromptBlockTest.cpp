/*
 * Checks that prompt blocks survive the trip to their raw text and back, and that each has an
 * explanation.
 */
#include "Model/PromptBlock.h"

#include <gtest/gtest.h>

using namespace pomarel;

TEST(PromptBlock, RawValuesRoundTripExactly)
{
    // Relies on the enumerators running from 0 without gaps and on sendFailed being the last; one
    // added after it would go untested.
    for (int i = 0; i <= int(PromptBlock::sendFailed); ++i) {
        const auto block = PromptBlock(i);
        EXPECT_EQ(promptBlockFromRaw(rawValue(block)), block) << i;
        EXPECT_FALSE(explanation(block).isEmpty()) << i;
    }
    EXPECT_EQ(promptBlockFromRaw(u"unknown_agent"), PromptBlock::unknownAgent);
    EXPECT_EQ(promptBlockFromRaw(u"Unknown_Agent"), std::nullopt);
    EXPECT_EQ(promptBlockFromRaw(u"unknownAgent"), std::nullopt);
    EXPECT_EQ(promptBlockFromRaw(u""), std::nullopt);
    EXPECT_EQ(explanation(PromptBlock::stale), explanation(PromptBlock::duplicate));
}
