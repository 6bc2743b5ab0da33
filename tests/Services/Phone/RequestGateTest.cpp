/*
 * Drives RequestGate with chosen times and checks its two separate steps. admit judges a request's
 * timestamp and id and remembers the id in seenRequests; count then spaces requests to one target
 * and limits all targets together, using lastPerTarget and recent. The constructor takes the
 * spacing in seconds and the number allowed per minute. Both steps answer std::nullopt for yes and
 * a Refusal for no.
 */
#include "Services/Phone/RequestGate.h"

#include <gtest/gtest.h>

using namespace pomarel;
using Refusal = RequestGate::Refusal;

namespace {

const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

double secs(const QDateTime& date)
{
    return double(date.toSecsSinceEpoch());
}

} // namespace

TEST(RequestGate, TimestampsMoreThanAMinuteOffEitherWayAreStale)
{
    struct Case {
        double offset;
        std::optional<Refusal> expected;
    };
    // The window is inclusive: 60 seconds off passes either way and 61 does not. Every ordered
    // comparison with NaN is false, so a plain "offset greater than 60" test would let it in; it
    // has to count as stale.
    const Case cases[] = {
        {0, std::nullopt},
        {-60, std::nullopt},
        {60, std::nullopt},
        {-61, Refusal::stale},
        {61, Refusal::stale},
        {std::numeric_limits<double>::quiet_NaN(), Refusal::stale},
        {std::numeric_limits<double>::infinity(), Refusal::stale},
    };
    for (const Case& c : cases) {
        // A gate kept between cases would answer duplicate for the reused id "r".
        RequestGate gate(5, 10);
        EXPECT_EQ(gate.admit(QStringLiteral("r"), secs(start) + c.offset, start), c.expected) << c.offset;
    }
}

TEST(RequestGate, AStaleRequestLeavesNoTraceAndMayComeBackFresh)
{
    RequestGate gate(5, 10);
    EXPECT_EQ(gate.admit(QStringLiteral("r"), secs(start) + 90, start), Refusal::stale);
    EXPECT_TRUE(gate.seenRequests.isEmpty());
    // Forty seconds later the timestamp is only 50 seconds ahead, inside the window. Had the stale
    // refusal stored the id, this would be a duplicate.
    EXPECT_EQ(gate.admit(QStringLiteral("r"), secs(start) + 90, start.addSecs(40)), std::nullopt);
}

TEST(RequestGate, AnIdSeenTwiceIsADuplicateWhateverItsTarget)
{
    RequestGate gate(5, 10);
    ASSERT_EQ(gate.admit(QStringLiteral("r1"), secs(start), start), std::nullopt);
    ASSERT_EQ(gate.count(QStringLiteral("agent-1"), start), std::nullopt);
    // admit is given no target, so an id counted for one agent is refused for any other as well.
    EXPECT_EQ(gate.admit(QStringLiteral("r1"), secs(start), start.addSecs(10)), Refusal::duplicate);
    EXPECT_EQ(gate.admit(QStringLiteral("r2"), secs(start), start.addSecs(10)), std::nullopt);
}

// A captured request replayed while its timestamp is still fresh is refused,
// however many other requests came in between; once its timestamp has left
// the window the replay is stale anyway.
TEST(RequestGate, ACapturedRequestCannotBeReplayedWhileFresh)
{
    RequestGate gate(0, 1000);
    const double ts = secs(start);
    ASSERT_EQ(gate.admit(QStringLiteral("captured"), ts, start), std::nullopt);
    // Five hundred newer ids must not push "captured" out: the list is trimmed by timestamp, not
    // by length.
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(gate.admit(QStringLiteral("other-%1").arg(i), ts, start.addSecs(1)), std::nullopt);
    EXPECT_EQ(gate.admit(QStringLiteral("captured"), ts, start.addSecs(2)), Refusal::duplicate);
    // At exactly 60 seconds the timestamp still passes, so the id must still be known. One second
    // later staleness takes over, with no gap between the two.
    EXPECT_EQ(gate.admit(QStringLiteral("captured"), ts, start.addSecs(60)), Refusal::duplicate);
    EXPECT_EQ(gate.admit(QStringLiteral("captured"), ts, start.addSecs(61)), Refusal::stale);
    // Ids whose timestamps left the window are forgotten, so the list does
    // not grow without end.
    EXPECT_TRUE(gate.seenRequests.isEmpty());
}

TEST(RequestGate, AFutureTimestampKeepsItsIdUntilItLeavesTheWindow)
{
    RequestGate gate(0, 1000);
    // Stamped 60 seconds ahead, the request stays fresh until start plus 120. Forgetting its id 60
    // seconds after arrival would let a replay through for the second minute.
    const double ts = secs(start) + 60;
    ASSERT_EQ(gate.admit(QStringLiteral("ahead"), ts, start), std::nullopt);
    // The timestamp is 59 seconds old here, and 61 seconds old at the next call.
    EXPECT_EQ(gate.admit(QStringLiteral("ahead"), ts, start.addSecs(119)), Refusal::duplicate);
    EXPECT_EQ(gate.admit(QStringLiteral("ahead"), ts, start.addSecs(121)), Refusal::stale);
}

TEST(RequestGate, OneTargetIsSpacedAndAllTargetsTogetherAreLimitedPerMinute)
{
    RequestGate gate(5, 10);
    ASSERT_EQ(gate.count(QStringLiteral("row-1"), start), std::nullopt);
    EXPECT_EQ(gate.count(QStringLiteral("row-1"), start.addMSecs(4900)), Refusal::rateLimited);
    EXPECT_EQ(gate.count(QStringLiteral("row-2"), start.addMSecs(4900)), std::nullopt);
    // Exactly five seconds after the last accepted count is enough. This is the third one counted,
    // after row-1 and row-2.
    EXPECT_EQ(gate.count(QStringLiteral("row-1"), start.addSecs(5)), std::nullopt);

    // Seven more targets bring the total from three to the limit of ten.
    for (int i = 3; i <= 9; ++i)
        ASSERT_EQ(gate.count(QStringLiteral("row-%1").arg(i), start.addSecs(6)), std::nullopt) << i;
    // The eleventh counted request within a minute, to a fresh target.
    EXPECT_EQ(gate.count(QStringLiteral("row-11"), start.addSecs(30)), Refusal::rateLimited);
    // The first request is a minute old: one slot is free again.
    EXPECT_EQ(gate.count(QStringLiteral("row-11"), start.addSecs(60)), std::nullopt);
    // Only the request made at start has dropped out by now, and row-11 took its slot. The nine
    // others date from 4.9 to 6 seconds after start, so the minute is full again.
    EXPECT_EQ(gate.count(QStringLiteral("row-12"), start.addSecs(60)), Refusal::rateLimited);
}

TEST(RequestGate, ARefusedCountUsesNoQuota)
{
    RequestGate gate(5, 2);
    ASSERT_EQ(gate.count(QStringLiteral("a"), start), std::nullopt);
    ASSERT_EQ(gate.count(QStringLiteral("a"), start.addSecs(1)), Refusal::rateLimited);
    // If a refusal moved the target's clock, the call at five seconds would come one second after
    // this one and be refused.
    ASSERT_EQ(gate.count(QStringLiteral("a"), start.addSecs(4)), Refusal::rateLimited);
    EXPECT_EQ(gate.recent.size(), 1);
    EXPECT_EQ(gate.lastPerTarget.value(QStringLiteral("a")), start);
    // The refusals did not move the target's clock or fill the minute.
    EXPECT_EQ(gate.count(QStringLiteral("a"), start.addSecs(5)), std::nullopt);
    // The requests accepted at 0 and 5 seconds fill the limit of two, so even a target never seen
    // before is refused.
    EXPECT_EQ(gate.count(QStringLiteral("b"), start.addSecs(20)), Refusal::rateLimited);
}
