/*
 * Checks the counters that number frames on each channel. next() hands out rising numbers and
 * reserves them 256 at a time, and encoded() writes the reservation, not the last number used, as
 * a flat list of channel and value pairs. A decoded state therefore resumes above the whole saved
 * block, so a restart may skip numbers but doesn't repeat one. The tests also cover the top of the
 * 64-bit range and the input that decode() refuses.
 */
#include "Services/Phone/FrameCounters.h"

#include <gtest/gtest.h>
#include <limits>

using namespace pomarel;

namespace {

using Next = std::optional<FrameCounters::Next>;

// Flattens the optional into a pair, so one comparison covers both the number and whether this
// call opened a new block. A spent channel fails the expectation and gives {0, false}.
std::pair<quint64, bool> take(FrameCounters& counters, FrameChannel channel)
{
    const Next next = counters.next(channel);
    EXPECT_TRUE(next);
    return next ? std::pair {next->counter, next->reserved} : std::pair {quint64(0), false};
}

} // namespace

TEST(FrameCounters, HandsOutCountersInSavedBlocksOfTwoHundredFiftySix)
{
    FrameCounters counters;
    EXPECT_EQ(take(counters, FrameChannel::macToPhone), std::pair(quint64(1), true));
    EXPECT_EQ(counters.sent.at(0), 256u);
    EXPECT_EQ(counters.encoded(), R"({"seen":[],"sent":[0,256]})");
    // These 255 numbers come from the block the first call reserved, so none of them reports a new
    // reservation; 257 is the first that needs another save.
    for (quint64 expected = 2; expected <= 256; ++expected)
        ASSERT_EQ(take(counters, FrameChannel::macToPhone), std::pair(expected, false));
    EXPECT_EQ(take(counters, FrameChannel::macToPhone), std::pair(quint64(257), true));
    EXPECT_EQ(counters.sent.at(0), 512u);
    // Channels count on their own.
    EXPECT_EQ(take(counters, FrameChannel::push), std::pair(quint64(1), true));
    EXPECT_EQ(counters.encoded(), R"({"seen":[],"sent":[0,512,2,256]})");

    // After a restart, counting resumes above the whole reservation.
    std::optional<FrameCounters> loaded = FrameCounters::decode(R"({"sent":[0,512],"seen":[1,7,9,3],"x":1})");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->used.empty());
    EXPECT_EQ(take(*loaded, FrameChannel::macToPhone), std::pair(quint64(513), true));
    EXPECT_EQ(loaded->sent.at(0), 768u);
    // Channel 9 was in the file but isn't reported here; setLastSeen() must still leave its entry
    // alone while it moves channel 1 from 7 to 8.
    EXPECT_EQ(loaded->lastSeen(), (FrameCodec::LastSeen {{FrameChannel::phoneToMac, 7}}));
    loaded->setLastSeen({{FrameChannel::phoneToMac, 8}});
    EXPECT_EQ(loaded->seen, (std::map<quint8, quint64> {{1, 8}, {9, 3}}));
}

TEST(FrameCounters, NeverWrap)
{
    constexpr quint64 largest = std::numeric_limits<quint64>::max();
    // Ten numbers remain above the saved value, largest - 9 to largest, far fewer than a block.
    FrameCounters counters {{{0, largest - 10}}, {}, {}};
    // The block is cut short at the largest counter rather than wrapping.
    EXPECT_EQ(take(counters, FrameChannel::macToPhone), std::pair(largest - 9, true));
    EXPECT_EQ(counters.sent.at(0), largest);
    // No quint64 exceeds largest, so the upper bound can't end this loop: the break does, before
    // ++expected would wrap to 0.
    for (quint64 expected = largest - 8; expected != 0 && expected <= largest; ++expected) {
        ASSERT_EQ(take(counters, FrameChannel::macToPhone), std::pair(expected, false));
        if (expected == largest)
            break;
    }
    // Asked twice, because a refusal must not reset the channel or free a number.
    EXPECT_FALSE(counters.next(FrameChannel::macToPhone));
    EXPECT_FALSE(counters.next(FrameChannel::macToPhone));

    // The largest counters survive the file exactly.
    const std::optional<FrameCounters> loaded = FrameCounters::decode(counters.encoded());
    ASSERT_TRUE(loaded);
    // This value needs all 64 bits; passing through a double would round it up to 2^64.
    EXPECT_EQ(loaded->sent.at(0), largest);
    FrameCounters spent = *loaded;
    EXPECT_FALSE(spent.next(FrameChannel::macToPhone));
}

TEST(FrameCounters, DamagedFilesReadAsNothing)
{
    // Besides broken JSON, this covers a missing list, an object in place of a list, a channel
    // without its value, a channel above 255 and a number one past the largest quint64.
    for (const char* json : {
             R"({"sent":[0,256]})",
             R"({"seen":[]})",
             R"({"sent":[0,256],"seen":{}})",
             R"({"sent":[0],"seen":[]})",
             R"({"sent":[0,-1],"seen":[]})",
             R"({"sent":[0,1.5],"seen":[]})",
             R"({"sent":[256,1],"seen":[]})",
             R"({"sent":[0,"1"],"seen":[]})",
             R"({"sent":[0,18446744073709551616],"seen":[]})",
             R"([])",
             "",
             R"({"sent":[0,256],"seen":[]} trailing)",
         })
        EXPECT_FALSE(FrameCounters::decode(QByteArray(json))) << json;
    EXPECT_EQ(FrameCounters::decode(R"({"seen":[],"sent":[]})"), FrameCounters {});
}
