// Every phone message kind and nested record against its exact bytes in
// tests/Shared/golden/relay/, and back. Run with POMAREL_WRITE_GOLDEN=1 to
// write the files afresh after a deliberate change (then read the diff).
#include "Shared/RelayMessage.h"
#include "Support/RelayFixtures.h"
#include "Support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// The case name is also the file's stem, and message cases and record cases share one folder. A
// name must therefore be unique across both lists: two cases with the same name would compare
// against one file, and in writing mode the later one would overwrite the earlier.
QString goldenPath(const QString& name)
{
    return sourceDir() + QStringLiteral("/tests/Shared/golden/relay/") + name + QStringLiteral(".json");
}

// Compares `bytes` with the golden file `name` (or writes it).
void expectGolden(const QString& name, const QByteArray& bytes)
{
    QFile file(goldenPath(name));
    // Only the presence of the variable counts, so setting it to 0 also writes. Nothing is
    // compared in this mode, but the callers still read their bytes back afterwards.
    if (qEnvironmentVariableIsSet("POMAREL_WRITE_GOLDEN")) {
        // Opening a QFile for writing does not create missing folders, so they are made first.
        QDir().mkpath(QFileInfo(file).absolutePath());
        // A failed ASSERT leaves only this helper, not the calling test, which goes on to its
        // read-back check. ASSERT also requires the helper to return void.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return;
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
    // The whole file is compared without newline translation, so even a trailing newline added by
    // an editor makes the case fail. Standard strings let gtest print both sides as text.
    EXPECT_EQ(bytes.toStdString(), file.readAll().toStdString()) << qPrintable(name);
}

// One message to encode. The same object is later the expected value when its bytes are decoded.
struct MessageCase {
    QString name;
    RelayMessage message;
};

// A nested record written alone and read back by its own reader.
struct RecordCase {
    QString name;
    // Both functions hide the record's type, which lets cases of unrelated types sit in one list.
    std::function<std::optional<QByteArray>()> write;
    std::function<bool(const JSONValue&)> readsBackEqual;
};

// Builds a case for a type that offers a static read(RecordReader&) and equality. The lambdas
// capture the value by copy because recordCases() passes temporaries that are gone before the test
// calls them.
template <typename T> RecordCase record(const QString& name, const T& value)
{
    return {name, [value] { return RelayMessage::encodedRecord(value); },
        [value](const JSONValue& json) {
            RecordReader in(json);
            const T back = T::read(in);
            // T::read hands back a plain T even when the JSON did not suit it, so a failed read
            // shows only in the reader's ok(). Equality alone could miss a field that failed and
            // fell back to the expected value.
            return in.ok() && back == value;
        }};
}

// The counterpart of record() for types that convert through value() and fromValue() instead of a
// RecordReader. A failed fromValue() gives an empty optional, which never equals the wrapped
// value, so it needs no separate check.
template <typename T> RecordCase arrayForm(const QString& name, const T& value)
{
    return {name, [value] { return value.value().encoded(); },
        [value](const JSONValue& json) { return T::fromValue(json) == std::optional<T>(value); }};
}

using Relay = RelayMessage;

// Fills every field, in contrast to the "event-minimal" case. The fraction .75 is exact in binary,
// so the time can be compared for equality after the round trip.
Relay::Event fullEvent()
{
    return {QStringLiteral("waiting"), QStringLiteral("abcdefghijklmnop"), QStringLiteral("claude · api"),
        1700000000.75, true, QStringLiteral("plan"), QStringLiteral("Fix the login page · feature/login"),
        QStringLiteral("Approve the plan"), QStringLiteral("CCCCCCCCCCCCCCCCCCCCCC")};
}

Relay::UsageHistory fullUsage()
{
    Relay::UsageHistory usage;
    usage.requestId = QStringLiteral("u1");
    usage.days = 7;
    usage.today = QStringLiteral("2026-12-16");
    usage.ts = 1700000000.5;
    // One named series and the rest() form, so both ways of writing a series occur inside a
    // message.
    usage.costSeries = QList<Relay::UsageHistory::Series> {
        Relay::UsageHistory::Series::named(QStringLiteral("api")), Relay::UsageHistory::Series::rest()};
    usage.tokenSeries = QList<Relay::UsageHistory::Series> {Relay::UsageHistory::Series::named(QStringLiteral("opus"))};
    // Each row carries two figures and then one, matching the two entries of costSeries and the
    // single entry of tokenSeries. The second row spells out its zeros, which keeps those lengths;
    // empty lists are covered by "row-no-series".
    usage.rows = QList<Relay::UsageHistory::Row> {
        {QStringLiteral("2026-12-15"), 840, {1234, 56}, {98000}}, {QStringLiteral("2026-12-16"), 0, {0, 0}, {0}}};
    usage.projects = QList<Relay::UsageHistory::Project> {{QStringLiteral("api"), 1290, 98000}};
    return usage;
}

QList<MessageCase> messageCases()
{
    // Gives every field a value, with false written out for some flags, so that a false that is
    // sent is covered next to the fields plainDelta leaves empty.
    Relay::Delta stateDelta {QStringLiteral("abcdefghijklmnop"), QStringLiteral("0123456789abcdef"), {fullEntry()},
        1700000000.5, QStringLiteral("waiting"), false, QStringLiteral("in_dialog"), false, true,
        QStringLiteral("plan"),
        QList<Relay::Subagent> {{QStringLiteral("a1"), QStringLiteral("Explore"), QStringLiteral("Find the tests"),
            QStringLiteral("Read")}},
        Relay::AskUpdate {planAsk()}};
    // Together the three deltas cover the states of the ask: a new one in stateDelta, an explicit
    // removal here, and no word about it in plainDelta. A removal that read back as no update
    // would break the equality check.
    Relay::Delta clearedDelta {QStringLiteral("abcdefghijklmnop"), QStringLiteral("0123456789abcdef"), {}, 2, {}, {},
        {}, {}, {}, {}, {}, Relay::AskUpdate::cleared()};
    Relay::Delta plainDelta {QStringLiteral("abcdefghijklmnop"), QStringLiteral("0123456789abcdef"), {minimalEntry()},
        3, {}, {}, {}, {}, {}, {}, {}, {}};
    // Kinds with optional parts mostly appear twice, with and without them, to pin which keys are
    // left out. The "screen" text holds a newline, quotes, a tab and a backslash, which JSON must
    // escape, and the "prompt" text ends in a slash to pin how that is written.
    return {
        {"snapshot-full", snapshotOf({fullAgent(), flagsOnlyAgent()}, {fullPort(), minimalPort()})},
        {"snapshot-minimal", Relay::Snapshot {{}, Relay::Totals(), 1700000000, std::nullopt, std::nullopt}},
        {"event-full", fullEvent()},
        {"event-minimal",
            Relay::Event {
                QStringLiteral("finished"), QStringLiteral("abcdefghijklmnop"), QString(), 5, false, {}, {}, {}, {}}},
        {"answer",
            Relay::Answer {QStringLiteral("r1"), QStringLiteral("abcdefghijklmnop"),
                QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA"),
                Relay::AnswerChoice::withAnswers({{{QStringLiteral("src/")}, QStringLiteral("and docs/")}}), 6.5}},
        {"answerResult-ok", Relay::AnswerResult {QStringLiteral("r1"), true, std::nullopt}},
        {"answerResult-refused", Relay::AnswerResult {QStringLiteral("r2"), false, QStringLiteral("rate_limited")}},
        {"subscribe-full",
            Relay::Subscribe {QStringLiteral("abcdefghijklmnop"), QStringLiteral("0123456789abcdef"), 4500, 7}},
        {"subscribe-minimal", Relay::Subscribe {QStringLiteral("abcdefghijklmnop"), std::nullopt, std::nullopt, 7}},
        {"getHistory", Relay::GetHistory {QStringLiteral("abcdefghijklmnop"), QStringLiteral("120"), 8}},
        {"getSkills", Relay::GetSkills {QStringLiteral("abcdefghijklmnop"), 9}},
        {"prompt",
            Relay::Prompt {
                QStringLiteral("p1"), QStringLiteral("abcdefghijklmnop"), QStringLiteral("run the tests/"), 10}},
        {"promptResult-queued", Relay::PromptResult {QStringLiteral("p1"), true, std::nullopt, true}},
        {"promptResult-refused",
            Relay::PromptResult {QStringLiteral("p2"), false, QStringLiteral("in_dialog"), std::nullopt}},
        {"history-full",
            Relay::History {QStringLiteral("abcdefghijklmnop"), QStringLiteral("0123456789abcdef"),
                {minimalEntry(), fullEntry()}, QStringLiteral("900"), QStringLiteral("450"), std::nullopt, true, true,
                std::nullopt, 11}},
        {"history-minimal",
            Relay::History {QStringLiteral("abcdefghijklmnop"), QStringLiteral("0123456789abcdef"), {}, {}, {}, true,
                {}, false, {}, 12}},
        {"history-error", Relay::History::failure("abcdefghijklmnop", "no_transcript", false, 13)},
        {"delta-state", stateDelta},
        {"delta-cleared", clearedDelta},
        {"delta-minimal", plainDelta},
        {"skills",
            Relay::Skills {QStringLiteral("abcdefghijklmnop"),
                {Relay::Skill::builtins().first(),
                    {QStringLiteral("tools:lint"), QStringLiteral("Lint"), QStringLiteral("[path]"),
                        QStringLiteral("plugin")}}}},
        {"screen", Relay::Screen {QStringLiteral("abcdefghijklmnop"), QStringLiteral("$ ls\n\"a\"\tb\\c"), 14}},
        {"getUsageHistory", Relay::GetUsageHistory {QStringLiteral("u1"), 30, 15}},
        {"usageHistory-answer", fullUsage()},
        {"usageHistory-refusal",
            Relay::UsageHistory::refusal(QStringLiteral("u2"), 14, QStringLiteral("invalid_range"), 16)},
    };
}

QList<RecordCase> recordCases()
{
    using Choice = Relay::AnswerChoice;
    // The helper depends on how a type is read: record() for those with a RecordReader,
    // arrayForm() for Row and Project. "choice-unknown-later" checks that a kind without a factory
    // of its own keeps its name through a round trip.
    return {
        record("agent-full", fullAgent()),
        record("agent-flags-only", flagsOnlyAgent()),
        record("totals", Relay::Totals(3, 1, 4.75, 120.5)),
        record("port-full", fullPort()),
        record("port-minimal", minimalPort()),
        record("ask-permission", permissionAsk()),
        record("ask-question", questionAsk()),
        record("ask-plan", planAsk()),
        record("question", fullQuestion()),
        record("question-minimal", Relay::Entry::Question {std::nullopt, QStringLiteral("Go?"), false, {}}),
        record("option-minimal", Relay::Entry::Question::Option {QStringLiteral("Yes"), std::nullopt}),
        record("entry-full", fullEntry()),
        record("entry-minimal", minimalEntry()),
        record("diff", Relay::Entry::Diff {QStringLiteral("a/b.txt"), QString(), QStringLiteral("new text")}),
        record("subagent-full",
            Relay::Subagent {
                QStringLiteral("a1"), QStringLiteral("Explore"), QStringLiteral("Find"), QStringLiteral("Read")}),
        record("subagent-minimal", Relay::Subagent {QStringLiteral("a2"), QStringLiteral("Agent"), {}, {}}),
        record("skill-full",
            Relay::Skill {QStringLiteral("deploy"), QStringLiteral("Ship it"), QStringLiteral("<env>"),
                QStringLiteral("project")}),
        record("skill-minimal", Relay::Skill {QStringLiteral("x"), {}, {}, QStringLiteral("user")}),
        record("choice-allow", Choice::allow()),
        record("choice-allowAlways", Choice::allowAlways()),
        record("choice-deny", Choice::deny()),
        record("choice-deny-message", Choice::deny(QStringLiteral("Not on main"))),
        record("choice-answers", Choice::withAnswers({{{QStringLiteral("A"), QStringLiteral("B")}, std::nullopt}})),
        record("choice-approvePlan", Choice::approvePlan(QStringLiteral("auto"))),
        record("choice-keepPlanning", Choice::keepPlanning(QStringLiteral("Smaller steps"))),
        record("choice-unknown-later", Choice::unknownKind(QStringLiteral("later"))),
        record("series-name", Relay::UsageHistory::Series::named(QStringLiteral("api"))),
        record("series-other", Relay::UsageHistory::Series::rest()),
        arrayForm("row", Relay::UsageHistory::Row {QStringLiteral("2026-12-16"), 840, {1234, 56}, {98000}}),
        arrayForm("row-no-series", Relay::UsageHistory::Row {QStringLiteral("2026-12-16"), 0, {}, {}}),
        arrayForm("project", Relay::UsageHistory::Project {QStringLiteral("api"), 1290, 98000}),
    };
}

// Lists the top-level keys in the order the parsed object yields them. Bytes that do not parse, or
// are not an object, give an empty list, so a caller's comparison fails instead of crashing. The
// comparison is sensitive to order, so expected lists must follow it too.
QStringList keysOf(const QByteArray& json)
{
    const auto value = JSONValue::parse(json);
    QStringList keys;
    if (value && value->objectValue()) {
        for (const auto& [key, member] : *value->objectValue())
            keys.append(key);
    }
    return keys;
}

} // namespace

TEST(RelayMessageGolden, EveryKindWritesItsExactBytesAndReadsBackEqual)
{
    for (const MessageCase& c : messageCases()) {
        SCOPED_TRACE(qPrintable(c.name));
        const std::optional<QByteArray> bytes = c.message.encoded();
        // Stops the whole test, not just this case, since there would be no bytes to dereference.
        // A mismatch with a golden file, by contrast, lets the remaining cases run.
        ASSERT_TRUE(bytes);
        expectGolden(c.name, *bytes);
        // Decodes the bytes just written, not the golden file, so the round trip is checked even
        // while the files are being rewritten.
        const std::optional<RelayMessage> back = RelayMessage::decode(*bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.message);
    }
}

TEST(RelayMessageGolden, EveryNestedRecordWritesItsExactBytesAndReadsBackEqual)
{
    for (const RecordCase& c : recordCases()) {
        SCOPED_TRACE(qPrintable(c.name));
        const std::optional<QByteArray> bytes = c.write();
        ASSERT_TRUE(bytes);
        expectGolden(c.name, *bytes);
        // Nested records are read from parsed JSON, not from bytes, so the parse is a step of its
        // own here.
        const auto json = JSONValue::parse(*bytes);
        ASSERT_TRUE(json);
        // The result is a bare true or false; the trace above names the record, but not the field
        // that differs.
        EXPECT_TRUE(c.readsBackEqual(*json));
    }
}

// These expectations live in the code, so rewriting the golden files cannot change them unnoticed.
TEST(RelayMessageGolden, KeySetsThePhoneReliesOn)
{
    // The list must match in full, so an unset optional field written as null would fail here as
    // an extra key.
    EXPECT_EQ(keysOf(*RelayMessage::encodedRecord(flagsOnlyAgent())),
        QStringList({"canApprove", "canPrompt", "canReply", "canView", "id", "kind", "label", "status"}));
    EXPECT_EQ(*RelayMessage::encodedRecord(Relay::AnswerChoice::deny()), QByteArray(R"({"kind":"deny"})"));
    EXPECT_EQ(*RelayMessage::encodedRecord(Relay::AnswerChoice::unknownKind(QStringLiteral("later"))),
        QByteArray(R"({"kind":"later"})"));
    const auto refusal
        = RelayMessage(Relay::UsageHistory::refusal(QStringLiteral("u"), 14, QStringLiteral("history_off"), 1))
              .encoded();
    // A refusal carries none of the series, rows or projects, not even as empty lists. The 14
    // passed in still goes out as "days".
    EXPECT_EQ(keysOf(*refusal), QStringList({"days", "error", "requestId", "ts", "type"}));
    // A snapshot's ports stay an empty array when there are none.
    const auto empty = RelayMessage(snapshotOf({}, {})).encoded();
    // The key "agents" occurs with two meanings, a list and a count, so the value is part of each
    // searched text. The search also relies on there being no space after the colon.
    EXPECT_TRUE(empty->contains(R"("agents":[])"));
    EXPECT_TRUE(empty->contains(R"("ports":[])"));
    EXPECT_TRUE(empty->contains(R"("agents":0)"));
}
