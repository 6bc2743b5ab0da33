/*
 * Checks StopValidator, which answers a phone's request to stop a process with either the PortRow
 * to stop or a StopRefusal. The table gives each case a new validator; the second test keeps one
 * to show its memory of ids, its spacing per row and its limit per minute. The clock is passed in,
 * so nothing waits.
 */
#include "Services/Phone/StopValidator.h"

#include <gtest/gtest.h>

using namespace pomarel;

namespace {

const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Passes every check as it stands; the table's refused rows are made by changing one field of it.
PortRow devRow(qint32 pid)
{
    PortRow row;
    row.pid = pid;
    row.name = QStringLiteral("node");
    row.ports = {3000};
    row.group = ProcessGroup::dev;
    row.isKillable = true;
    row.startSec = 1'799'990'000;
    return row;
}

RelayMessage::Stop stop(QString id, QString target, double ts = 1'800'000'000)
{
    return {std::move(id), std::move(target), ts};
}

// Boils the answer down to something comparable: no value means the stop was accepted. get_if
// returns null when the variant holds a row.
std::optional<StopRefusal> refusalOf(const std::variant<PortRow, StopRefusal>& result)
{
    if (const auto* refusal = std::get_if<StopRefusal>(&result))
        return *refusal;
    return std::nullopt;
}

} // namespace

TEST(StopValidator, OnlyAKillableDevRowWithAStartTime)
{
    PortRow system = devRow(1);
    system.group = ProcessGroup::system;
    PortRow foreign = devRow(1);
    foreign.isKillable = false;
    PortRow undated = devRow(1);
    // A pid can be reused, so without a start second the row cannot prove which process it means.
    undated.startSec.reset();
    struct Case {
        const char* what;
        std::optional<PortRow> row;
        bool enabled;
        double ts;
        std::optional<StopRefusal> expected;
    };
    // The stale case is 61 seconds old: 1,800,000,000 less 1,799,999,939. A missing row gets
    // unknownProcess, while a row that may not be stopped gets notAllowed.
    const Case cases[] = {
        {"off", devRow(1), false, 1'800'000'000, StopRefusal::disabled},
        {"stale", devRow(1), true, 1'799'999'939, StopRefusal::stale},
        {"no row", std::nullopt, true, 1'800'000'000, StopRefusal::unknownProcess},
        {"system row", system, true, 1'800'000'000, StopRefusal::notAllowed},
        {"another user's", foreign, true, 1'800'000'000, StopRefusal::notAllowed},
        {"no start time", undated, true, 1'800'000'000, StopRefusal::notAllowed},
        {"dev row", devRow(1), true, 1'800'000'000, std::nullopt},
    };
    for (const Case& c : cases) {
        // All cases send the id "r", which a shared validator would refuse as a duplicate after
        // the first accepted one.
        StopValidator validator;
        const auto result
            = validator.validate(stop(QStringLiteral("r"), QStringLiteral("1"), c.ts), c.row, c.enabled, now);
        EXPECT_EQ(refusalOf(result), c.expected) << c.what;
        if (!c.expected) {
            // An accepted stop hands back the same row that was passed in.
            EXPECT_EQ(std::get<PortRow>(result), *c.row);
        }
    }
    EXPECT_EQ(rawValue(StopRefusal::unknownProcess), QStringLiteral("unknown_process"));
    EXPECT_EQ(rawValue(StopRefusal::notAllowed), QStringLiteral("not_allowed"));
}

TEST(StopValidator, SpacingPerRowAndTenStopsAMinute)
{
    StopValidator validator;
    ASSERT_EQ(refusalOf(validator.validate(stop(QStringLiteral("s1"), QStringLiteral("1")), devRow(1), true, now)),
        std::nullopt);
    EXPECT_EQ(refusalOf(validator.validate(
                  stop(QStringLiteral("s2"), QStringLiteral("1")), devRow(1), true, now.addMSecs(4900))),
        StopRefusal::rateLimited);
    // At the very moment row 1 is refused, row 2 is accepted: the spacing is kept per row.
    EXPECT_EQ(refusalOf(validator.validate(
                  stop(QStringLiteral("s3"), QStringLiteral("2")), devRow(2), true, now.addMSecs(4900))),
        std::nullopt);
    // Eight more rows join the two accepted stops and bring the count to ten.
    for (int i = 3; i <= 10; ++i) {
        ASSERT_EQ(refusalOf(validator.validate(
                      stop(QStringLiteral("s-%1").arg(i), QString::number(i)), devRow(i), true, now.addSecs(10))),
            std::nullopt)
            << i;
    }
    // Row 11 has had no stop before, so spacing cannot be the reason; ten stops already fall
    // within the minute. The next call meets the same full minute yet answers duplicate, so ids
    // are checked before the limit.
    EXPECT_EQ(refusalOf(validator.validate(
                  stop(QStringLiteral("s-11"), QStringLiteral("11")), devRow(11), true, now.addSecs(20))),
        StopRefusal::rateLimited);
    // The same request id again: a duplicate, even for another row.
    EXPECT_EQ(refusalOf(validator.validate(
                  stop(QStringLiteral("s1"), QStringLiteral("12")), devRow(12), true, now.addSecs(20))),
        StopRefusal::duplicate);
}
