#include "Services/Mobile/Transcript/TranscriptNormalizer.h"

#include <gtest/gtest.h>

using namespace pomarel;
using TN = TranscriptNormalizer;

TEST(TranscriptNormalizerTest, PrintableDropsEscapesAndControls)
{
    EXPECT_EQ(TN::printable(QStringLiteral("\x1b[31mred\x1b[0m")), "red");
    EXPECT_EQ(TN::printable(QStringLiteral("a\rb\tc\nd\x7f\u0085e")), "ab\tc\nde");
    EXPECT_EQ(TN::printable(QStringLiteral("\x1b[?25l\x1b[1;2 qx")), "x");
    EXPECT_EQ(TN::printable(QStringLiteral("\x1b]0;title")), "]0;title"); // not a CSI: the escape alone goes
}

TEST(TranscriptNormalizerTest, CutsKeepWholeCharacters)
{
    QStringList fifty;
    for (int i = 0; i < 50; ++i)
        fifty.append(QStringLiteral("l%1").arg(i));
    const TN::Cut lines = TN::cut(fifty.join(u'\n'), 1000, 40);
    EXPECT_TRUE(lines.cut);
    EXPECT_EQ(lines.text, fifty.mid(0, 40).join(u'\n'));
    EXPECT_FALSE(TN::cut(fifty.join(u'\n'), 1000, 50).cut);
    EXPECT_TRUE(TN::cut(fifty.join(u'\n') + u'\n', 1000, 50).cut); // a trailing line feed makes a 51st line

    EXPECT_EQ(TN::cut(QStringLiteral("abcd\u00e9f"), 5), (TN::Cut {QStringLiteral("abcd"), true}));
    EXPECT_EQ(TN::cut(QStringLiteral("abcd\u00e9"), 6), (TN::Cut {QStringLiteral("abcd\u00e9"), false}));
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    EXPECT_EQ(TN::cut(QStringLiteral("a") + family, 10).text, "a");
    EXPECT_EQ(TN::scalars(QStringLiteral("a") + family, 4), (TN::Cut {QStringLiteral("a"), true}));
    EXPECT_EQ(TN::scalarCount(family), 5);
    EXPECT_EQ(TN::utf8Length(family), 18);
}

TEST(TranscriptNormalizerTest, PlainTextAndFirstLine)
{
    EXPECT_EQ(TN::plain(JSONValue(qint64(3))), std::nullopt);
    EXPECT_EQ(TN::plain(JSONValue(QStringLiteral("\u200B"))), std::nullopt);
    EXPECT_EQ(TN::plain(JSONValue(QStringLiteral("  a\u200Bb \n"))), "ab");
    EXPECT_EQ(TN::firstLine(JSONValue(QStringLiteral("\n\n  first \nsecond"))), "first");
}

TEST(TranscriptNormalizerTest, QuestionsAreBounded)
{
    QByteArray options;
    for (int i = 0; i < 9; ++i)
        options += QByteArray(i ? "," : "") + R"({"label":"O)" + QByteArray::number(i) + R"("})";
    const QByteArray input = R"({"questions":[
        {"question":"Q1","header":")"
        + QByteArray(30, 'h') + R"(","multiSelect":true,"options":[)" + options + R"(]},
        {"question":"Q2","options":[{"description":"no label"},{"label":")"
        + QByteArray(81, 'l') + R"("},{"label":")" + QByteArray(80, 'k') + R"("}]},
        {"question":"  "},
        {"question":"Q3","options":[]},
        {"question":"Q4","options":[],"multiSelect":"yes"},
        {"question":"Q5","options":[]}]})";
    const auto result = TN::questions(*JSONValue::parse(input));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->cut);
    ASSERT_EQ(result->questions.size(), 4);
    EXPECT_EQ(result->questions[0].header, QString(24, u'h'));
    EXPECT_TRUE(result->questions[0].multiSelect);
    EXPECT_EQ(result->questions[0].options.size(), 8);
    EXPECT_EQ(result->questions[1].options[0].label, "…");
    EXPECT_EQ(result->questions[1].options[0].description, "no label");
    EXPECT_EQ(result->questions[1].options[1].label, QString(80, u'l'));
    EXPECT_EQ(result->questions[1].options[2].label, QString(80, u'k'));
    EXPECT_EQ(result->questions[3].question, "Q4");
    EXPECT_FALSE(result->questions[3].multiSelect);

    EXPECT_FALSE(TN::questions(*JSONValue::parse(R"({"questions":{}})")));
    EXPECT_FALSE(TN::questions(*JSONValue::parse(R"({"questions":[1,{"question":" "}]})")));
    const auto whole
        = TN::questions(*JSONValue::parse(R"({"questions":[{"question":"Q","options":[{"label":"A"}]}]})"));
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->cut);
}
