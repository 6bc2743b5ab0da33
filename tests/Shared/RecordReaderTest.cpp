/*
 * Checks how RecordReader turns JSON members into typed values and how it reports members that do
 * not fit. Number conversion is tested directly on parsed values at the edges of the signed and
 * unsigned 64-bit ranges. The other tests read members from a reader and then ask ok(), since a
 * failed read is recorded in the reader. Point stands for a nested record, written by RecordWriter
 * and read back.
 */
#include "Shared/RecordReader.h"
#include "Shared/RecordWriter.h"

#include <gtest/gtest.h>

using namespace pomarel;

namespace {

// Text that does not parse throws from value(), so the JSON given here must be well formed even
// where the reader is meant to fail.
RecordReader readerOf(const char* json) { return RecordReader(JSONValue::parse(QByteArray(json)).value()); }

// The least a nested record needs here: write() and a static read(), with equality for the
// comparisons.
struct Point {
    qint64 x = 0;
    std::optional<QString> name;
    void write(RecordWriter& out) const
    {
        out.set(u"x", x);
        out.setOptional(u"name", name);
    }
    // Returns a Point even when a member is wrong; the failure stays in the reader, and the caller
    // learns of it through ok().
    static Point read(RecordReader& in) { return {in.integer(u"x"), in.optionalString(u"name")}; }
    friend bool operator==(const Point&, const Point&) = default;
};

} // namespace

TEST(RecordReader, WholeNumbersAndByteCountsKeepTheirRanges)
{
    struct Case {
        const char* value;
        std::optional<qint64> integer;
        std::optional<quint64> bytes;
        std::optional<double> number;
    };
    // 9223372036854775807 and 9223372036854775808 are the same double, 2^63, yet only the first
    // fits qint64, so the whole number must not be taken by way of a double. 2^64 - 1 is the last
    // byte count; 2^64 is left as a number only. "3.0" counts as whole.
    const Case cases[] = {
        {"0", 0, 0u, 0.0},
        {"-3", -3, std::nullopt, -3.0},
        {"3.0", 3, 3u, 3.0},
        {"3.5", std::nullopt, std::nullopt, 3.5},
        {"9223372036854775807", INT64_MAX, quint64(INT64_MAX), 9223372036854775807.0},
        {"9223372036854775808", std::nullopt, 9223372036854775808ull, 9223372036854775808.0},
        {"18446744073709551615", std::nullopt, 18446744073709551615ull, 18446744073709551615.0},
        {"18446744073709551616", std::nullopt, std::nullopt, 18446744073709551616.0},
        {"1e400", std::nullopt, std::nullopt, std::nullopt}, // refused by the parser
        {"\"1\"", std::nullopt, std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<JSONValue> value = JSONValue::parse(QByteArray(c.value));
        // Only a row that expects no number may fail to parse.
        if (!value) {
            EXPECT_FALSE(c.number) << c.value;
            continue;
        }
        EXPECT_EQ(RecordReader::toInteger(*value), c.integer) << c.value;
        EXPECT_EQ(RecordReader::toByteCount(*value), c.bytes) << c.value;
        EXPECT_EQ(RecordReader::toNumber(*value), c.number) << c.value;
    }
}

TEST(RecordReader, OptionalMembersMayBeMissingOrNullButNeverMistyped)
{
    RecordReader in = readerOf(R"({"a":"x","n":null,"b":true,"l":["p","q"],"bad":1})");
    EXPECT_EQ(in.string(u"a"), "x");
    EXPECT_EQ(in.optionalString(u"n"), std::nullopt);
    EXPECT_EQ(in.optionalString(u"missing"), std::nullopt);
    EXPECT_EQ(in.optionalFlag(u"b"), true);
    EXPECT_EQ(in.strings(u"l"), QStringList({"p", "q"}));
    EXPECT_TRUE(in.ok());
    EXPECT_FALSE(in.has(u"n"));
    EXPECT_TRUE(in.member(u"n").has_value()); // a present null can be told apart where it matters
    // The result is dropped on purpose: the number 1 where text belongs must show in ok(), which
    // was still true just above.
    in.optionalString(u"bad");
    EXPECT_FALSE(in.ok());

    // A required list fails when it is null, missing, or holds one element that is not text.
    for (const char* json : {R"({"s":null})", R"({})", R"({"s":["a",1]})"}) {
        RecordReader list = readerOf(json);
        list.strings(u"s");
        EXPECT_FALSE(list.ok()) << json;
    }
    EXPECT_FALSE(readerOf("[]").ok());
}

TEST(RecordReader, NestedRecordsFailTheWholeAndRoundTrip)
{
    const QList<Point> points {{1, std::nullopt}, {-2, QStringLiteral("b")}};
    RecordWriter out;
    out.setRecords(u"points", points);
    out.setRecord(u"one", points[1]);
    out.setOptionalRecord(u"none", std::optional<Point>());
    const QByteArray json = JSONValue(out.take()).encoded().value();
    // Keys come out sorted, so "name" precedes "x" although write() sets x first. Unset optionals
    // leave no key at all: the first point has no "name", and "none" is absent.
    EXPECT_EQ(json, R"({"one":{"name":"b","x":-2},"points":[{"x":1},{"name":"b","x":-2}]})");

    RecordReader in(JSONValue::parse(json).value());
    EXPECT_EQ(in.records<Point>(u"points"), points);
    EXPECT_EQ(in.record<Point>(u"one"), points[1]);
    EXPECT_EQ(in.optionalRecord<Point>(u"none"), std::nullopt);
    EXPECT_TRUE(in.ok());

    // A fraction in one point, a bare number among the points, and an object in place of the array
    // each fail the outer reader.
    for (const char* json : {R"({"p":[{"x":1},{"x":1.5}]})", R"({"p":[{"x":1},2]})", R"({"p":{"x":1}})"}) {
        RecordReader bad = readerOf(json);
        bad.records<Point>(u"p");
        EXPECT_FALSE(bad.ok()) << json;
    }
}
