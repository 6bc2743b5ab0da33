/*
 * Takes handover records through encoding to JSON bytes, decoding and rebasing, and compares whole
 * values, so a field lost or invented on the way shows up as an inequality. Some tests start from
 * a value and go out and back; others start from handwritten JSON, to pin older layouts and the
 * input decode must turn down. Rebasing is tested apart from the encoding, on values built in
 * memory. The tests share no state beyond the fixed time base in at().
 */
#include "Model/TurnHandover.h"

#include <gtest/gtest.h>

using namespace pomarel;

namespace {

// The base is a whole second and matches the 1'750'000'000 used for start seconds, so at(10'000)
// is the 1750000010000 written out in the JSON texts.
QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(1'750'000'000'000 + ms, Qt::UTC);
}

TEST(TurnHandoverTest, RoundTripsWhatIsKnownAndOnlyThat)
{
    // Each turn leaves a different set of optional times unset, so a missing time read back as
    // some default would differ. The start second 0 of process 9 must survive too: zero is in
    // range, while -1 is refused further down.
    const TurnHandover handover {at(10'000),
        {{{42, 1'750'000'000}, at(0), at(500), at(6'000)}, {{4'000'000, 7}, std::nullopt, at(1), std::nullopt},
            {{9, 0}, at(3), std::nullopt, std::nullopt}, {{11, 5}, std::nullopt, std::nullopt, std::nullopt, at(2)}}};
    const std::optional<QByteArray> bytes = handover.encoded();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(TurnHandover::decode(*bytes), handover);
    // A record with no turns is valid, which is why the result of encoded() is dereferenced here
    // without a check.
    EXPECT_EQ(TurnHandover::decode(*TurnHandover {at(1), {}}.encoded()), (TurnHandover {at(1), {}}));
    // Without a valid handover time there is nothing to encode, and encoded() returns no value
    // rather than a partial record.
    EXPECT_FALSE((TurnHandover {QDateTime(), {}}.encoded()));
    // The optional start clock travels with the record. The process started 100 seconds after the
    // recorded boot time, and both numbers come back as written: decoding alone does not rebase.
    const TurnHandover counted {at(1), {{{42, 1'750'000'100}, at(0), std::nullopt, std::nullopt}},
        StartClock {QStringLiteral("5c0ffee0-1"), 1'750'000'000}};
    EXPECT_EQ(TurnHandover::decode(*counted.encoded()), counted);
}

// Every request the announced waits were for, and every Codex session found
// on the agent's terminal, is handed over, in a record of the same version (earlier copies read it and leave the field out); records
// written before, which name one request or none, still read.
TEST(TurnHandoverTest, TheAnnouncedRequestsAreAFieldOlderRecordsDoWithout)
{
    // The second request id contains double quotes, so the round trip also covers escaping inside
    // the list.
    const TurnHandover named {at(10'000),
        {{{42, 1'750'000'000}, at(0), std::nullopt, at(6'000), std::nullopt,
            {QStringLiteral("t#3"), QStringLiteral("u#\"x\"")}, {QStringLiteral("t")}}}};
    const std::optional<QByteArray> bytes = named.encoded();
    ASSERT_TRUE(bytes);
    // The match is on exact bytes: compact JSON with no spaces, entries in list order and the
    // inner quotes escaped.
    EXPECT_TRUE(bytes->contains("\"announcedRequests\":[\"t#3\",\"u#\\\"x\\\"\"]")) << bytes->toStdString();
    EXPECT_TRUE(bytes->contains("\"codexSessions\":[\"t\"]")) << bytes->toStdString();
    EXPECT_TRUE(bytes->contains("\"version\":1"));
    EXPECT_EQ(TurnHandover::decode(*bytes), named);

    // Older layouts: the singular announcedRequest becomes a list of one, and its absence an empty
    // list.
    const struct {
        const char* name;
        const char* fields;
        QStringList requests;
    } older[] = {
        {"one request", ",\"announcedRequest\":\"t#3\"", {QStringLiteral("t#3")}},
        {"no request", "", {}},
    };
    for (const auto& c : older) {
        // The turn object is left open so that the case's fields, which bring their own leading
        // comma, can be added before the closing brackets. Its announcedAt, 1750000006000, is
        // at(6'000).
        const QByteArray record = QByteArray("{\"version\":1,\"handedAt\":1750000010000,\"turns\":[{\"pid\":42,"
                                             "\"startSec\":1750000000,\"taskStart\":1750000000000,\"announcedAt\":"
                                             "1750000006000")
            + c.fields + "}]}";
        const std::optional<TurnHandover> read = TurnHandover::decode(record);
        ASSERT_TRUE(read) << c.name;
        // This has to stop the test on a wrong count, because the next lines index the first turn.
        ASSERT_EQ(read->turns.size(), 1) << c.name;
        EXPECT_EQ(read->turns[0].announcedAt, at(6'000)) << c.name;
        EXPECT_EQ(read->turns[0].announcedRequests, c.requests) << c.name;
    }
}

// A record's start seconds come onto the clock of the run that reads it:
// moved by the boot time's step within one boot, kept as they are for
// another boot, an unknown one, or a record that does not say.
TEST(TurnHandoverTest, StartSecondsAreRebasedWithinOneBootOnly)
{
    // The agent started 500 seconds after this boot time, and a correct rebase within the same
    // boot keeps that distance.
    const StartClock recorded {QStringLiteral("boot-a"), 1'000'000};
    const ProcessKey agent {42, 1'000'500};
    // The step is the boot time now minus the recorded one. Set forward, 1'000'046 - 1'000'000 =
    // 46, so 1'000'500 becomes 1'000'546; set back, the step is -10 and gives 1'000'490.
    struct Case {
        const char* name;
        std::optional<StartClock> recorded;
        StartClock now;
        ProcessKey expected;
    } const cases[] = {
        {"clock set forward", recorded, {QStringLiteral("boot-a"), 1'000'046}, {42, 1'000'546}},
        {"clock set back", recorded, {QStringLiteral("boot-a"), 999'990}, {42, 1'000'490}},
        {"unchanged", recorded, recorded, agent},
        {"another boot", recorded, {QStringLiteral("boot-b"), 1'000'046}, agent},
        {"boot not known now", StartClock {QString(), 1'000'000}, {QString(), 1'000'046}, agent},
        {"an older record", std::nullopt, {QStringLiteral("boot-a"), 1'000'046}, agent},
    };
    for (const Case& c : cases) {
        const TurnHandover handover {at(1), {{agent, at(0), std::nullopt, std::nullopt}}, c.recorded};
        const TurnHandover moved = handover.rebased(c.now);
        ASSERT_EQ(moved.turns.size(), 1) << c.name;
        EXPECT_EQ(moved.turns.first().agent, c.expected) << c.name;
        // Only the process key moves. The task start is a moment in its own right and stays the
        // same even when the start seconds shift.
        EXPECT_EQ(moved.turns.first().taskStart, at(0)) << c.name;
    }
    // A key from before the boot it names is no process of it: left alone.
    EXPECT_EQ((StartClock {QStringLiteral("boot-a"), 2'000}.rebased({7, 500}, {QStringLiteral("boot-a"), 1'000})),
        (ProcessKey {7, 500}));
}

TEST(TurnHandoverTest, RefusesAnythingElse)
{
    // The turns must be a list, the version exactly 1, and handedAt present and whole. A process
    // id starts at 1 and must fit 32 bits: 4294967296 is 2^32, which would wrap to 0 if it were
    // cut down. One bad turn or list entry refuses the whole record instead of being skipped, and
    // so does text after the closing brace.
    const char* const refused[] = {
        "",
        "[]",
        "{\"version\":1,\"handedAt\":1,\"turns\":{}}",
        "{\"version\":2,\"handedAt\":1,\"turns\":[]}",
        "{\"version\":1,\"turns\":[]}",
        "{\"version\":1,\"handedAt\":1.5,\"turns\":[]}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[7]}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[{\"startSec\":1}]}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[{\"pid\":0,\"startSec\":1}]}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[{\"pid\":4294967296,\"startSec\":1}]}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[{\"pid\":5,\"startSec\":-1}]}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[{\"pid\":5,\"startSec\":1,\"taskStart\":\"noon\"}]}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[{\"pid\":5,\"startSec\":1,\"unfinishedRestSince\":[]}]}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[{\"pid\":5,\"startSec\":1,\"announcedRequest\":3}]}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[{\"pid\":5,\"startSec\":1,\"announcedRequests\":\"t#3\"}]}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[{\"pid\":5,\"startSec\":1,\"announcedRequests\":[3]}]}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[{\"pid\":5,\"startSec\":1,\"codexSessions\":[\"t\",2]}]}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[]} trailing",
        "{\"version\":1,\"handedAt\":1,\"turns\":[],\"startClock\":7}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[],\"startClock\":{\"boot\":\"a\"}}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[],\"startClock\":{\"boot\":1,\"bootTimeSec\":5}}",
        "{\"version\":1,\"handedAt\":1,\"turns\":[],\"startClock\":{\"boot\":\"a\",\"bootTimeSec\":-5}}",
    };
    for (const char* text : refused)
        EXPECT_FALSE(TurnHandover::decode(text)) << text;
}

} // namespace
