/*
 * Checks the record of one day's token usage and waits, and the keys such as 2025-03-07 that name
 * a day. A record sorts its usage and waits when built and keeps the wait total in step with them;
 * encoding it twice gives the same bytes, and decoding gives back an equal record. DayKey turns an
 * instant into a key in a calendar's time zone, reads a key loosely with date() or strictly with
 * canonical(), and lists the days between two instants.
 */
#include "Model/DayAggregate.h"
#include "Model/DayKey.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

TEST(DayAggregateTest, RowsSortedByProjectAgentModel)
{
    // A QHash has no dependable order, so the record has to sort. Project ranks above model, which
    // is why b comes last although its model m precedes z.
    QHash<UsageKey, TokenUsage> usage;
    usage.insert({"b", "claude", "m"}, {1, 0, 0, 0, 0});
    usage.insert({"a", "codex", "z"}, {2, 0, 0, 0, 0});
    usage.insert({"a", "claude", "z"}, {3, 0, 0, 0, 0});
    const DayAggregate record("2025-03-07", usage, {}, false);
    ASSERT_EQ(record.usage.size(), 3);
    EXPECT_EQ(record.usage[0].project + record.usage[0].agent, "aclaude");
    EXPECT_EQ(record.usage[1].project + record.usage[1].agent, "acodex");
    EXPECT_EQ(record.usage[2].project + record.usage[2].agent, "bclaude");
    EXPECT_EQ(record.version, 1);
}

TEST(DayAggregateTest, WaitsLongestFirstStableWithTotal)
{
    // y leads with 120; x and z tie at 30 and keep the order they were given in. The total is 120
    // + 30 + 30 = 180.
    DayAggregate record("2025-03-07", {}, {{"x", 30}, {"y", 120}, {"z", 30}}, false);
    ASSERT_EQ(record.waits.size(), 3);
    EXPECT_EQ(record.waits[0].label, "y");
    EXPECT_EQ(record.waits[1].label, "x");
    EXPECT_EQ(record.waits[2].label, "z");
    EXPECT_EQ(record.waitTotalSec, 180);
    // The total has to be renewed together with the list, or the old 180 would remain.
    record.setWaits({});
    EXPECT_TRUE(record.waits.isEmpty());
    EXPECT_EQ(record.waitTotalSec, 0);
}

TEST(DayAggregateTest, TokensLeaveOutCost)
{
    // 10 + 5 + 2 + 100 = 117; the last number, 9.5, is the cost.
    const DayAggregate record("2025-03-07", {{{"p", "claude", "m"}, {10, 5, 2, 100, 9.5}}}, {}, false);
    EXPECT_EQ(record.tokens(), 117);
}

TEST(DayAggregateTest, JsonRoundTripAndStrictReading)
{
    // The first count is 2^53 + 1, past what a double holds exactly, so an equal round trip shows
    // that it stays an integer all the way.
    const DayAggregate record("2025-03-07", {{{"p", "claude", "m"}, {9007199254740993LL, 5, 2, 100, 1.25}}},
        {{"Claude Code · p", 42.5}}, true);
    const std::optional<QByteArray> bytes = record.encoded();
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(bytes->contains('\n'));
    // Keys are written in alphabetical order, so the text starts with complete and not with
    // version.
    EXPECT_TRUE(bytes->startsWith(R"({"complete":true,"day":"2025-03-07","usage":[{"agent":"claude","cacheRead":100,)"))
        << bytes->constData();
    EXPECT_EQ(DayAggregate::decode(*bytes), record);
    EXPECT_EQ(record.encoded(), bytes);

    // In turn: no fields at all, complete missing, a fractional token count, a wait without
    // seconds, and text that is not JSON. An unknown extra key, by contrast, is let through below.
    const char* broken[] = {
        "{}",
        R"({"version":1,"day":"2025-03-07","usage":[],"waits":[],"waitTotalSec":0})",
        R"({"version":1,"day":"2025-03-07","usage":[{"project":"p","agent":"a","model":"m","input":1.5,"output":0,"cacheWrite":0,"cacheRead":0,"costUSD":0}],"waits":[],"waitTotalSec":0,"complete":true})",
        R"({"version":1,"day":"2025-03-07","usage":[],"waits":[{"label":"x"}],"waitTotalSec":0,"complete":true})",
        "not json",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(DayAggregate::decode(text));
    }
    EXPECT_TRUE(DayAggregate::decode(
        R"({"version":1,"day":"2025-03-07","usage":[],"waits":[],"waitTotalSec":0,"complete":false,"extra":3})"));

    // A wait may name its agent's process; a record without one, or with
    // one unreadable, is read by the label alone.
    const DayAggregate named("2025-03-07", {},
        {{"Codex · api", 30}, {"Claude Code · p", 42.5, ProcessKey {4242, 1'741'000'000}}}, false);
    const std::optional<QByteArray> namedBytes = named.encoded();
    ASSERT_TRUE(namedBytes);
    EXPECT_TRUE(namedBytes->contains(R"({"label":"Claude Code · p","pid":4242,"seconds":42.5,"startSec":1741000000})"))
        << namedBytes->constData();
    EXPECT_EQ(DayAggregate::decode(*namedBytes), named);
    // A pid given as text and a negative pid each cost the wait its process only; the wait itself
    // is kept.
    const std::optional<DayAggregate> odd = DayAggregate::decode(
        R"({"version":1,"day":"2025-03-07","usage":[],"waits":[{"label":"x","seconds":1,"pid":"7","startSec":5},)"
        R"({"label":"y","seconds":2,"pid":-3,"startSec":5}],"waitTotalSec":3,"complete":false})");
    ASSERT_TRUE(odd);
    ASSERT_EQ(odd->waits.size(), 2);
    EXPECT_FALSE(odd->waits[0].agent);
    EXPECT_FALSE(odd->waits[1].agent);
    // The clock the agents' start seconds were counted on goes with them; a
    // clock unreadable leaves the seconds as they are.
    DayAggregate counted = named;
    counted.waitsClock = StartClock {QStringLiteral("5c0ffee0-1"), 1'740'000'000};
    EXPECT_EQ(DayAggregate::decode(*counted.encoded()), counted);
    const std::optional<DayAggregate> oddClock = DayAggregate::decode(
        R"({"version":1,"day":"2025-03-07","usage":[],"waits":[],"waitTotalSec":0,"complete":false,"startClock":[]})");
    ASSERT_TRUE(oddClock);
    EXPECT_FALSE(oddClock->waitsClock);

    DayAggregate infinite = record;
    // An infinite cost cannot be written as JSON, so the whole record gives no bytes.
    infinite.usage[0].costUSD = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(infinite.encoded());
}

TEST(DayKeyTest, StringDateAndDays)
{
    const Calendar berlin(QTimeZone("Europe/Berlin"));
    const QDateTime march7 = QDateTime(QDate(2025, 3, 7), QTime(0, 30), QTimeZone("Europe/Berlin"));
    EXPECT_EQ(DayKey::string(march7, berlin), "2025-03-07");
    // 23:30 UTC on the 6th is already the 7th in Berlin.
    EXPECT_EQ(DayKey::string(march7.toUTC(), berlin), "2025-03-07");
    // The year is padded to four digits, which keeps keys equally long and their text order the
    // same as their date order.
    EXPECT_EQ(DayKey::string(QDateTime(QDate(987, 5, 1), QTime(12, 0), QTimeZone::utc()), berlin).left(4), "0987");

    const QDateTime start = berlin.startOfDay(QDate(2025, 3, 7));
    struct Case {
        const char* key;
        std::optional<QDateTime> expected;
    };
    // Parts between the dashes that are empty or not numbers are skipped, and what is left must be
    // three numbers forming a real date. So 2025-03-x-07 reads as 2025, 3, 7, while two numbers,
    // four numbers or 30 February give nothing.
    const Case cases[] = {
        {"2025-03-07", start},
        {"2025--03-07", start},
        {"2025-03-x-07", start},
        {"2025-03", std::nullopt},
        {"2025-03-07-01", std::nullopt},
        {"", std::nullopt},
        {"2025-02-30", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(DayKey::date(c.key, berlin), c.expected);
    }

    const QTimeZone zone("Europe/Berlin");
    // The two instants are only 26 hours apart, but the span touches the 10th, 11th and 12th, and
    // each touched day is listed by its start.
    const QList<QDateTime> three
        = DayKey::days(QDateTime(QDate(2025, 3, 10), QTime(23, 0), zone), QDateTime(QDate(2025, 3, 12), QTime(1, 0), zone), berlin);
    ASSERT_EQ(three.size(), 3);
    EXPECT_EQ(three[0], berlin.startOfDay(QDate(2025, 3, 10)));
    EXPECT_EQ(three[2], berlin.startOfDay(QDate(2025, 3, 12)));
    EXPECT_TRUE(DayKey::days(three[2], three[0], berlin).isEmpty());
    // An hour within one day lists just that day. The check after it crosses 30 March 2025, which
    // has 23 hours in Berlin: stepping 24 hours from its midnight would land at 01:00 on the 31st,
    // past the given end, and miss the last day.
    EXPECT_EQ(DayKey::days(three[1], three[1].addSecs(3600), berlin).size(), 1);
    // Across the spring clock change the days are still whole days.
    EXPECT_EQ(DayKey::days(berlin.startOfDay(QDate(2025, 3, 29)), berlin.startOfDay(QDate(2025, 3, 31)), berlin).size(), 3);
}

TEST(DayKeyTest, CanonicalKeyIsExact)
{
    EXPECT_EQ(DayKey::canonical("2025-03-07"), "2025-03-07");
    // Where date() skips odd parts, canonical() refuses the whole text: missing leading zeros, a
    // trailing blank or file ending, a sign, full-width digits and dates that do not exist all
    // give nothing. The first text ends in three numbers, which a loose reading could take for a
    // date.
    for (const char* refused : {"../../x-1-2-3", "2025-3-7", "2025-03-07 ", "2025-03-07/..", "2025-02-30", "0000-00-00",
             "２０２５-03-07", "2025-03-07.json", "", "+025-03-07"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(DayKey::canonical(QString::fromUtf8(refused)));
    }
}

} // namespace
} // namespace pomarel
