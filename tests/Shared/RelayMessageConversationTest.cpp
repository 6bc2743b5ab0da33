// Conversation records and messages: entry shrinking, batching, skills,
// screens, the held ask of a delta, the conversation token and the cursor.
#include "Services/Asks/HookAsk.h"
#include "Shared/RelayMessage.h"
#include "Shared/TextMeasure.h"
#include "Support/RelayFixtures.h"

#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

qsizetype sizeOf(const Relay::Entry& entry)
{
    return entry.encoded()->size();
}

// An entry whose JSON takes exactly `bytes` bytes.
Relay::Entry entryOfSize(qsizetype bytes, int index = 0)
{
    Relay::Entry entry = minimalEntry(QStringLiteral("line-%1:0").arg(index), index);
    entry.kind = QStringLiteral("assistant");
    entry.text = QString();
    entry.text = QString(bytes - sizeOf(entry), u'a');
    EXPECT_EQ(sizeOf(entry), bytes);
    return entry;
}

} // namespace

TEST(RelayMessageConversation, ShrinksAnEntryPassByPass)
{
    // A tool entry whose output and diff are too large: each pass halves them
    // until it fits, and marks it truncated.
    Relay::Entry tool = minimalEntry(QStringLiteral("toolu_1"));
    tool.kind = QStringLiteral("tool");
    tool.output = QString(2000, u'o');
    tool.diff = Relay::Entry::Diff {QStringLiteral("a.txt"), QString(4000, u'-'), QString(4000, u'+')};
    tool.args = QString(6000, u'g');
    const Relay::Entry shrunk = tool.shrunk();
    EXPECT_LE(sizeOf(shrunk), Relay::Entry::maxBytes);
    EXPECT_EQ(shrunk.truncated, true);
    EXPECT_EQ(shrunk.output->size(), 1000); // one pass was enough
    EXPECT_EQ(shrunk.diff->oldText.size(), 2000);

    // An entry that already fits is left as it is, "truncated" included.
    EXPECT_EQ(minimalEntry().shrunk(), minimalEntry());

    // Descriptions go before question texts, which never drop below 16 bytes.
    Relay::Entry asked = minimalEntry(QStringLiteral("toolu_2"));
    asked.kind = QStringLiteral("tool");
    Relay::Entry::Question question {std::nullopt, QString(400, u'q'), false, {}};
    for (int i = 0; i < 8; ++i)
        question.options.append({QString(80, u'l'), QString(240, u'd')});
    asked.questions = QList<Relay::Entry::Question>(4, question);
    asked.text = QString(9000, u't'); // not shrunk: a tool entry's text is not a shrinkable field
    const Relay::Entry small = asked.shrunk();
    EXPECT_EQ(small.text, asked.text);
    for (const auto& q : *small.questions) {
        EXPECT_GE(TextMeasure::utf8Bytes(q.question), 16);
        for (const auto& option : q.options)
            EXPECT_FALSE(option.description);
    }

    // Shrinking stops after twelve passes even when it does not fit; question
    // texts and labels stop at 16 bytes.
    Relay::Entry stubborn = asked;
    for (auto& question : *stubborn.questions) {
        for (auto& option : question.options)
            option.description.reset();
    }
    stubborn.summary = QString(13000, u's');
    const Relay::Entry still = stubborn.shrunk();
    EXPECT_GT(sizeOf(still), Relay::Entry::maxBytes);
    EXPECT_EQ(still.questions->first().question.size(), 16);
    EXPECT_EQ(still.questions->first().options.first().label.size(), 16);

    // A thinking text is halved by bytes, an emoji at the cut whole or not at all.
    Relay::Entry thinking = minimalEntry(QStringLiteral("t"));
    thinking.kind = QStringLiteral("thinking");
    thinking.text = QString(12001, u'x').replace(6000, 1, QStringLiteral("\U0001F600"));
    const Relay::Entry halved = thinking.shrunk();
    EXPECT_LE(sizeOf(halved), Relay::Entry::maxBytes);
    EXPECT_EQ(halved.text->size(), 6000);
}

TEST(RelayMessageConversation, BatchesEntriesWithinTheBudget)
{
    const auto sizes = [](const QList<QList<Relay::Entry>>& batches) {
        QList<qsizetype> counts;
        for (const auto& batch : batches)
            counts.append(batch.size());
        return counts;
    };
    EXPECT_EQ(sizes(Relay::batches({entryOfSize(9000, 1), entryOfSize(7000, 2), entryOfSize(100, 3)})),
        (QList<qsizetype> {1, 2}));
    EXPECT_EQ(sizes(Relay::batches({})), QList<qsizetype> {0});
    // 15600 exactly in one: 7799 + 1 and 7799 + 1.
    EXPECT_EQ(sizes(Relay::batches({entryOfSize(7799, 1), entryOfSize(7799, 2)})), QList<qsizetype> {2});
    EXPECT_EQ(sizes(Relay::batches({entryOfSize(7800, 1), entryOfSize(7799, 2)})), (QList<qsizetype> {1, 1}));
    // A batch always takes its first entry.
    EXPECT_EQ(sizes(Relay::batches({entryOfSize(20000, 1)})), QList<qsizetype> {1});
    // An entry that cannot be written goes alone, never beside entries that
    // could be sent.
    Relay::Entry broken = entryOfSize(100, 2);
    broken.ts = std::numeric_limits<double>::quiet_NaN();
    ASSERT_EQ(broken.encoded(), std::nullopt);
    EXPECT_EQ(sizes(Relay::batches({entryOfSize(100, 1), broken, entryOfSize(100, 3)})),
        (QList<qsizetype> {1, 1, 1}));
    EXPECT_EQ(sizes(Relay::batches({broken, entryOfSize(100, 3)})), (QList<qsizetype> {1, 1}));
}

TEST(RelayMessageConversation, SkillLists)
{
    using Skill = Relay::Skill;
    EXPECT_EQ(Skill::pluginName("tools", "lint"), "tools:lint");
    EXPECT_EQ(Skill::pluginName("tools", "tools:lint"), "tools:lint");
    for (const char* name : {"a", "deploy-prod", "x.y:z_1", "A9"})
        EXPECT_TRUE(Skill::isValidName(QString::fromUtf8(name))) << name;
    for (const char* name : {"", "-x", ".x", "a b", "a/b", "é"})
        EXPECT_FALSE(Skill::isValidName(QString::fromUtf8(name))) << name;
    EXPECT_TRUE(Skill::isValidName(QString(80, u'a')));
    EXPECT_FALSE(Skill::isValidName(QString(81, u'a')));

    QList<Skill> found {{"deploy", "project one", {}, "project"}, {"clear", "mine", {}, "user"},
        {"deploy", "user one", {}, "user"}, {"bad name", {}, {}, "user"}};
    for (int i = 0; i < 400; ++i)
        found.append({QStringLiteral("s%1").arg(i), {}, {}, "user"});
    const QList<Skill> list = Skill::catalogue(found);
    ASSERT_EQ(list.size(), Skill::maxCount);
    EXPECT_EQ(list.first(Skill::builtins().size()), Skill::builtins());
    EXPECT_EQ(list[0].description, QStringLiteral("Start a new conversation"));
    EXPECT_EQ(list[7].name, "deploy");
    EXPECT_EQ(list[7].description, QStringLiteral("project one"));
    EXPECT_EQ(list[8].name, "s0");

    // A list too large for one message keeps its leading whole items.
    QList<Skill> many;
    for (int i = 0; i < 300; ++i)
        many.append({QStringLiteral("skill%1").arg(i), QString(100, u'd'), QString(40, u'h'), "project"});
    const Relay::Skills skills = Relay::Skills::fitted("a", many);
    ASSERT_LT(skills.items.size(), many.size());
    EXPECT_EQ(skills.items, many.first(skills.items.size()));
    qsizetype measured = 0;
    for (const Skill& skill : skills.items)
        measured += RelayMessage::encodedRecord(skill)->size() + 1;
    EXPECT_LE(measured, Relay::entriesBudget);
    EXPECT_GT(measured + RelayMessage::encodedRecord(many[skills.items.size()])->size() + 1, Relay::entriesBudget);
}

TEST(RelayMessageConversation, ScreensKeepTheirEnd)
{
    const QString line = QStringLiteral("\x1b[32m\"ok\"\x1b[0m\t\U0001F600\n");
    QString screen;
    while (TextMeasure::escapedBytes(TextMeasure::printable(screen)) <= 13000)
        screen += line;
    const Relay::Screen sent = Relay::Screen::make("a", screen, 5);
    EXPECT_LE(TextMeasure::escapedBytes(sent.text), Relay::Screen::maxEscapedBytes);
    EXPECT_GT(TextMeasure::escapedBytes(sent.text), Relay::Screen::maxEscapedBytes - 4);
    EXPECT_TRUE(TextMeasure::printable(screen).endsWith(sent.text));
    EXPECT_FALSE(sent.text.contains(u'\x1b'));
    EXPECT_FALSE(sent.text.front().isLowSurrogate());
    EXPECT_EQ(Relay::Screen::make("a", "short", 5).text, "short");
}

TEST(RelayMessageConversation, ADeltaShortensItsHeldAskToFit)
{
    Relay::PendingAsk ask = planAsk(6000);
    ask.plan = ask.plan->repeated(3); // far beyond any real plan
    Relay::Delta delta {"abcdefghijklmnop", "0123456789abcdef", {entryOfSize(9000)}, 1, "waiting", false, "in_dialog",
        false, false, "plan", {}, Relay::AskUpdate {ask}};
    const Relay::Delta fitted = delta.fitted(HookAsk::shortened);
    const qsizetype size = RelayMessage(fitted).encoded()->size();
    EXPECT_LE(size, RelayMessage::socketBudget);
    EXPECT_TRUE(fitted.ask->held->isTruncated());
    EXPECT_EQ(fitted.entries, delta.entries);
    // One step less would not have fitted.
    Relay::Delta previous = delta;
    while (true) {
        const auto next = HookAsk::shortened(*previous.ask->held);
        if (*next == *fitted.ask->held)
            break;
        previous.ask->held = next;
    }
    EXPECT_GT(RelayMessage(previous).encoded()->size(), RelayMessage::socketBudget);

    // A delta that fits, or holds no ask, goes out unchanged.
    Relay::Delta small = delta;
    small.ask = Relay::AskUpdate {planAsk(100)};
    EXPECT_EQ(small.fitted(HookAsk::shortened), small);
    Relay::Delta cleared = delta;
    cleared.ask = Relay::AskUpdate::cleared();
    cleared.entries.append(entryOfSize(9000, 1));
    EXPECT_EQ(cleared.fitted(HookAsk::shortened), cleared);
}

TEST(RelayMessageConversation, FailedPagesDoNotReset)
{
    const Relay::History page = Relay::History::failure("a", "no_transcript", true, 1);
    EXPECT_EQ(page.reset, std::nullopt);
    EXPECT_TRUE(page.done);
    EXPECT_EQ(page.session, QString());
    EXPECT_EQ(Relay::History::failure("a", "disabled", false, 1).reset, true);
}

TEST(RelayMessageConversation, TokenAndCursor)
{
    // Made by Python's hashlib: sha256(b"pomarel-conversation:" + id).hexdigest()[:16]
    EXPECT_EQ(Relay::conversationToken("0b6f5b8e-5c55-4a43-9f0e-2d8a1e0c7f11"), "1244646ad46cfee1");
    EXPECT_EQ(Relay::conversationToken(""), "6c043bcd249c44fd");
    EXPECT_EQ(Relay::conversationToken(QStringLiteral("s\u00e9ssion")), "1d93b217691aee17");

    const auto cursor = [](const char* before) { return Relay::GetHistory {"a", before, 1}.cursor(); };
    EXPECT_EQ(cursor("120"), 120u);
    EXPECT_EQ(cursor("+120"), 120u);
    EXPECT_EQ(cursor("0"), 0u);
    EXPECT_EQ(cursor("9223372036854775807"), quint64(std::numeric_limits<qint64>::max()));
    // The whole unsigned range, and a minus sign before zero only.
    EXPECT_EQ(cursor("9223372036854775808"), quint64(1) << 63);
    EXPECT_EQ(cursor("12345678901234567890"), 12345678901234567890u);
    EXPECT_EQ(cursor("18446744073709551615"), std::numeric_limits<quint64>::max());
    EXPECT_EQ(cursor("-0"), 0u);
    EXPECT_EQ(cursor("-000"), 0u);
    EXPECT_EQ(cursor("+0"), 0u);
    for (const char* bad : {"12a", "", "+", "-", "-5", "-01", "+-0", "--0", " 12", "1.0", "18446744073709551616",
             "99999999999999999999"})
        EXPECT_EQ(cursor(bad), std::nullopt) << bad;
}
