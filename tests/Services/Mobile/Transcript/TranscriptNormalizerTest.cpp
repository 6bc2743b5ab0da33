/*
 * Checks how TranscriptNormalizer turns raw transcript text and tool input in JSON into short,
 * displayable values. The tests call its functions directly, with no state shared between them,
 * and most sit just on either side of a limit: a byte, line or item count that fits, then one that
 * does not. Limits are counted in UTF-8 bytes, in scalars or in JSON-escaped bytes depending on
 * the function, and text is cut between whole visible characters. Results that can lose content
 * carry a `cut` flag, and input of the wrong shape gives an empty value or none.
 */
#include "Services/Mobile/Transcript/TranscriptNormalizer.h"

#include <gtest/gtest.h>

using namespace pomarel;
using TN = TranscriptNormalizer;

TEST(TranscriptNormalizerTest, PrintableDropsEscapesAndControls)
{
    EXPECT_EQ(TN::printable(QStringLiteral("\x1b[31mred\x1b[0m")), "red");
    // Tab and line feed are the two controls that survive. The carriage return, DEL and the C1
    // control U+0085 go without leaving a space behind.
    EXPECT_EQ(TN::printable(QStringLiteral("a\rb\tc\nd\x7f\u0085e")), "ab\tc\nde");
    // CSI sequences may hold a private marker (`?25l`) or an intermediate space before the final
    // letter (`1;2 q`). Both must be consumed to the end, or their tails would show up as text.
    EXPECT_EQ(TN::printable(QStringLiteral("\x1b[?25l\x1b[1;2 qx")), "x");
    EXPECT_EQ(TN::printable(QStringLiteral("\x1b]0;title")), "]0;title"); // not a CSI: the escape alone goes
}

TEST(TranscriptNormalizerTest, CutsKeepWholeCharacters)
{
    QStringList fifty;
    for (int i = 0; i < 50; ++i)
        fifty.append(QStringLiteral("l%1").arg(i));
    // The 50 lines take 189 bytes with their line feeds, far below 1000, so the line limit alone
    // decides here.
    const TN::Cut lines = TN::cut(fifty.join(u'\n'), 1000, 40);
    EXPECT_TRUE(lines.cut);
    EXPECT_EQ(lines.text, fifty.mid(0, 40).join(u'\n'));
    EXPECT_FALSE(TN::cut(fifty.join(u'\n'), 1000, 50).cut);
    EXPECT_TRUE(TN::cut(fifty.join(u'\n') + u'\n', 1000, 50).cut); // a trailing line feed makes a 51st line

    // The é needs two bytes and would end at byte 6, so with a limit of 5 it goes whole and `abcd`
    // stays. With a limit of 6, below, the text fits exactly and is not marked as cut.
    EXPECT_EQ(TN::cut(QStringLiteral("abcd\u00e9f"), 5), (TN::Cut {QStringLiteral("abcd"), true}));
    EXPECT_EQ(TN::cut(QStringLiteral("abcd\u00e9"), 6), (TN::Cut {QStringLiteral("abcd\u00e9"), false}));
    // One visible character built from three emoji and two zero-width joiners: 5 scalars, and 3 *
    // 4 + 2 * 3 = 18 bytes in UTF-8.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // Ten bytes would hold the `a` and the first two emoji without their joiners, but a joined
    // character is kept whole or not at all.
    EXPECT_EQ(TN::cut(QStringLiteral("a") + family, 10).text, "a");
    EXPECT_EQ(TN::scalars(QStringLiteral("a") + family, 4), (TN::Cut {QStringLiteral("a"), true}));
    EXPECT_EQ(TN::scalarCount(family), 5);
    EXPECT_EQ(TN::utf8Length(family), 18);
}

TEST(TranscriptNormalizerTest, PlainTextAndFirstLine)
{
    // A value that is not a string has no plain text, and neither does a string of invisible
    // characters alone. Both give nullopt instead of an empty string.
    EXPECT_EQ(TN::plain(JSONValue(qint64(3))), std::nullopt);
    EXPECT_EQ(TN::plain(JSONValue(QStringLiteral("\u200B"))), std::nullopt);
    EXPECT_EQ(TN::plain(JSONValue(QStringLiteral("  a\u200Bb \n"))), "ab");
    // Blank lines ahead of the text are skipped, and the line found is trimmed at both ends.
    EXPECT_EQ(TN::firstLine(JSONValue(QStringLiteral("\n\n  first \nsecond"))), "first");
}

TEST(TranscriptNormalizerTest, QuestionsAreBounded)
{
    // Nine options, one more than a question keeps.
    QByteArray options;
    for (int i = 0; i < 9; ++i)
        options += QByteArray(i ? "," : "") + R"({"label":"O)" + QByteArray::number(i) + R"("})";
    // Six entries, one of them blank. Q1 has a header and an option list over their limits, Q2 has
    // an option without a label and labels of 81 and 80 characters, and Q5 is one usable question
    // too many.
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
    // An option without a label stays in the list under a placeholder, so its description is not
    // lost.
    EXPECT_EQ(result->questions[1].options[0].label, "…");
    EXPECT_EQ(result->questions[1].options[0].description, "no label");
    EXPECT_EQ(result->questions[1].options[1].label, QString(80, u'l'));
    EXPECT_EQ(result->questions[1].options[2].label, QString(80, u'k'));
    // Index 3 holds Q4, so the blank question was skipped without using up one of the four places,
    // and Q5 is what fell off the end.
    EXPECT_EQ(result->questions[3].question, "Q4");
    // The string `yes` does not count as true.
    EXPECT_FALSE(result->questions[3].multiSelect);

    EXPECT_FALSE(TN::questions(*JSONValue::parse(R"({"questions":{}})")));
    // An array with no usable question gives no result at all, the same as `questions` not being
    // an array.
    EXPECT_FALSE(TN::questions(*JSONValue::parse(R"({"questions":[1,{"question":" "}]})")));
    const auto whole
        = TN::questions(*JSONValue::parse(R"({"questions":[{"question":"Q","options":[{"label":"A"}]}]})"));
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->cut);
}

TEST(TranscriptNormalizerTest, ToolSummaries)
{
    const std::optional<QString> cwd = QStringLiteral("/home/u/proj");
    // The working directory is stripped only at a path boundary: neither `/home/u/pro` nor
    // `/home/u/proj` shortens a path that merely starts with the same letters. A tool name without
    // a rule of its own, `bash` in lower case included, shows the string value whose key sorts
    // first, so `alpha` beats `zeta` although it comes later in the JSON. Bash without a `command`
    // shows nothing and does not fall back that way, whereas AskUserQuestion without questions
    // does.
    struct Case {
        const char* tool;
        QByteArray input;
        std::optional<QString> cwd;
        QString summary;
    } cases[] = {
        {"Read", R"({"file_path":"/home/u/proj/src/main.c"})", cwd, "src/main.c"},
        {"Read", R"({"file_path":"/home/u/proj/src/main.c"})", QStringLiteral("/home/u/pro"), "/home/u/proj/src/main.c"},
        {"Read", R"({"file_path":"/home/u/proj/src/main.c"})", std::nullopt, "/home/u/proj/src/main.c"},
        {"Read", R"({"file_path":"/home/u/projects/a"})", cwd, "/home/u/projects/a"},
        {"NotebookEdit", R"({"notebook_path":"/home/u/proj/n.ipynb"})", cwd, "n.ipynb"},
        {"Bash", R"({"command":"\n\n  ls -la\npwd"})", cwd, "  ls -la"},
        {"Bash", R"({"cmd":"ls","description":"list"})", cwd, ""},
        {"Bash", R"({"command":"\u001b[31mred\u001b[0m"})", cwd, "red"},
        {"Grep", R"({"pattern":"TODO","path":"src"})", cwd, "TODO"},
        {"Agent", R"({"description":"Find callers","prompt":"long"})", cwd, "Find callers"},
        {"WebFetch", R"({"url":"https://example.org/a"})", cwd, "https://example.org/a"},
        {"WebSearch", R"({"query":"qt grapheme"})", cwd, "qt grapheme"},
        {"Skill", R"({"skill":"git:commit"})", cwd, "git:commit"},
        {"AskUserQuestion", R"({"questions":[1,{"question":" \u200B "},{"question":"Which one?\nsecond"}]})", cwd,
            "Which one?"},
        {"AskUserQuestion", R"({"questions":[],"zeta":"z","alpha":"a"})", cwd, "a"},
        {"mcp__srv__tool", R"({"zeta":"z","alpha":"a","beta":""})", cwd, "a"},
        {"mcp__srv__tool", R"({"zeta":1,"alpha":{"x":"y"}})", cwd, ""},
        {"bash", R"({"command":"ls","alpha":"a"})", cwd, "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TN::summary(QString::fromUtf8(c.tool), *JSONValue::parse(c.input), c.cwd), c.summary)
            << c.tool << " " << c.input.constData();
    }
    // 199 one-byte letters and a two-byte é make 201 bytes. The é is dropped whole, which leaves
    // 199 bytes.
    const QString long201 = QString(199, u'a') + QStringLiteral("\u00e9");
    const QString shown = TN::summary(QStringLiteral("Bash"), JSONValue(JSONValue::Object {{"command", long201}}), cwd);
    EXPECT_EQ(shown, QString(199, u'a'));
}

TEST(TranscriptNormalizerTest, EditDiffs)
{
    const std::optional<QString> cwd = QStringLiteral("/p");
    using Diff = RelayMessage::Entry::Diff;
    // Dereferences the parse result unchecked, so each input passed here must be valid JSON.
    const auto diff = [&](const char* tool, const QByteArray& input) {
        return TN::diff(QString::fromUtf8(tool), *JSONValue::parse(input), cwd);
    };
    EXPECT_EQ(diff("Edit", R"({"file_path":"/p/a.c","old_string":"x","new_string":"y"})"),
        (TN::DiffCut {Diff {"a.c", "x", "y"}, false}));
    // An empty path is still a path, and a Write has no old text to show. What rules out a diff,
    // further down, is a `file_path` that is missing or not a string.
    EXPECT_EQ(diff("Write", R"({"file_path":"","content":"body"})"), (TN::DiffCut {Diff {"", "", "body"}, false}));
    EXPECT_EQ(diff("Edit", R"({"file_path":"/q/b","old_string":3})"), (TN::DiffCut {Diff {"/q/b", "", ""}, false}));
    // Only the first edit is shown. The others are reported through the `cut` flag, even though no
    // text was shortened.
    EXPECT_EQ(diff("MultiEdit",
                  R"({"file_path":"/p/m","edits":[{"old_string":"1","new_string":"2"},{"old_string":"3"},{}]})"),
        (TN::DiffCut {Diff {"m", "1", "2"}, true}));
    // Edits that are not an array leave both sides empty, but the diff is still made for its path.
    EXPECT_EQ(diff("MultiEdit", R"({"file_path":"/p/m","edits":"x"})"), (TN::DiffCut {Diff {"m", "", ""}, false}));
    EXPECT_FALSE(diff("Edit", R"({"old_string":"x"})"));
    EXPECT_FALSE(diff("Edit", R"({"file_path":7})"));
    EXPECT_FALSE(diff("NotebookEdit", R"({"file_path":"/p/n.ipynb","new_source":"x"})"));

    // Texts cut to 4,000 bytes; a long path keeps its end within 400 escaped
    // bytes without counting as a cut.
    const QString big(4001, u'"');
    // 3 + 500 + 7 = 510 characters, none of which needs escaping, so the last 400 characters are
    // also the last 400 escaped bytes.
    const QString deep = QStringLiteral("/q/") + QString(500, u'd') + QStringLiteral("/file.c");
    const auto cut = TN::diff(QStringLiteral("Edit"),
        JSONValue(JSONValue::Object {{"file_path", deep}, {"old_string", big}, {"new_string", QString(4000, u'n')}}),
        cwd);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->cut);
    // The limit on the texts counts plain bytes: 4000 quotes stay, though each would take two
    // bytes once escaped.
    EXPECT_EQ(cut->diff.oldText, QString(4000, u'"'));
    EXPECT_EQ(cut->diff.newText, QString(4000, u'n'));
    EXPECT_EQ(cut->diff.path, deep.right(400));
    // With no content in the input, the shortened path is the only thing that could have set the
    // flag.
    const auto pathOnly = TN::diff(QStringLiteral("Write"), JSONValue(JSONValue::Object {{"file_path", deep}}), cwd);
    EXPECT_FALSE(pathOnly->cut);
}

TEST(TranscriptNormalizerTest, BackgroundTasks)
{
    // The text must begin with one of the two launch phrases, so a leading space or another
    // opening gives no id, and the phrase it begins with decides which marker is looked for. An id
    // needs at least four characters: `abc` is passed over and the search goes on to `abcd`. A
    // longer id is cut, 70 characters to 64.
    const struct {
        QString text;
        std::optional<QString> id;
    } cases[] = {
        {"Async agent launched successfully.\nagentId: a1b2c3 (use it)", "a1b2c3"},
        {"Async agent launched. agentId: abc, later agentId: abcd", "abcd"},
        {"Async agent launched. agentId: abc", std::nullopt},
        {"Async agent launched. agentId: " + QString(70, u'x'), QString(64, u'x')},
        {"Command running in background with ID: bash_7. Output is being written", "bash_7"},
        {"Async agent launched, Command running in background with ID: zz99", std::nullopt},
        {"Done. agentId: abcdef", std::nullopt},
        {" Command running in background with ID: abcd", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TN::backgroundTask(c.text), c.id) << c.text.toStdString();
}

TEST(TranscriptNormalizerTest, PiecesAndParts)
{
    const auto sizes = [](const QList<QString>& pieces) {
        QList<qsizetype> out;
        for (const QString& piece : pieces)
            out.append(piece.size());
        return out;
    };
    EXPECT_EQ(sizes(TN::pieces(QString(6001, u'a'), 6000)), (QList<qsizetype> {6000, 1}));
    // Pieces are measured in JSON-escaped bytes. A quote becomes two bytes, so 3000 of them fill a
    // piece of 6000.
    EXPECT_EQ(sizes(TN::pieces(QString(3001, u'"'), 6000)), (QList<qsizetype> {3000, 1}));
    // Empty text still gives one piece.
    EXPECT_EQ(TN::pieces(QString(), 10), QList<QString> {QString()});
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // 18 bytes
    // The 18-byte character is larger than the limit of 10. It gets a piece to itself, over the
    // limit, because splitting it would break the character.
    EXPECT_EQ(TN::pieces(QStringLiteral("ab") + family + QStringLiteral("c"), 10),
        (QList<QString> {QStringLiteral("ab"), family, QStringLiteral("c")}));

    RelayMessage::Entry entry;
    entry.id = QStringLiteral("u1");
    entry.seq = 4200;
    entry.kind = QStringLiteral("assistant");
    const auto one = TN::inParts(entry, QStringLiteral("short"));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].text, "short");
    // Text that fits in one piece leaves both part fields unset, so it is not labelled as part 0
    // of 1.
    EXPECT_FALSE(one[0].part);
    EXPECT_FALSE(one[0].parts);
    // 13000 = 6000 + 6000 + 1000, which makes three parts.
    const auto three = TN::inParts(entry, QString(13000, u'x'));
    ASSERT_EQ(three.size(), 3);
    // Each part repeats the entry's id and sequence number. `part` counts from 0, so the parts can
    // be put back in order.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(three[i].id, "u1");
        EXPECT_EQ(three[i].seq, 4200);
        EXPECT_EQ(three[i].part, i);
        EXPECT_EQ(three[i].parts, 3);
    }
    EXPECT_EQ(three[2].text->size(), 1000);
}

TEST(TranscriptNormalizerTest, TagsEndsAndTimes)
{
    // The first complete pair wins, and its content is trimmed.
    EXPECT_EQ(TN::tag(u"task-id", QStringLiteral("x<task-id>\n b1 \n</task-id><task-id>b2</task-id>")), "b1");
    // An empty element gives an empty string. nullopt is kept for a tag that is not there or not
    // closed after it opens.
    EXPECT_EQ(TN::tag(u"t", QStringLiteral("<t></t>")), "");
    EXPECT_FALSE(TN::tag(u"t", QStringLiteral("<t>open only")));
    EXPECT_FALSE(TN::tag(u"t", QStringLiteral("</t> then <t>")));

    // Keeps the end of the text within a number of escaped bytes. The `c` takes one and the quote
    // two, so 3 holds both, while 2 has room for the `c` alone.
    EXPECT_EQ(TN::endOf(QStringLiteral("ab\"c"), 3), "\"c");
    EXPECT_EQ(TN::endOf(QStringLiteral("ab\"c"), 2), "c");

    // Fractions are rounded to milliseconds: .6785 becomes .679 and .6784999 becomes .678. An
    // offset without a colon is accepted, and 04:04:05 at +0100 is 03:04:05 UTC. A missing zone,
    // an impossible date, a space in place of the T, or a point without digits gives 0, as does no
    // text.
    const struct {
        std::optional<QString> text;
        double seconds;
    } times[] = {
        {QStringLiteral("2026-01-02T03:04:05.678Z"), 1767323045.678},
        {QStringLiteral("2026-01-02T03:04:05Z"), 1767323045},
        {QStringLiteral("2026-01-02T04:04:05.1+0100"), 1767323045.1},
        {QStringLiteral("2026-01-02T03:04:05.6785Z"), 1767323045.679},
        {QStringLiteral("2026-01-02T03:04:05.6784999Z"), 1767323045.678},
        {QStringLiteral("2026-01-02T03:04:05"), 0},
        {QStringLiteral("2026-02-30T03:04:05Z"), 0},
        {QStringLiteral("2026-01-02 03:04:05Z"), 0},
        {QStringLiteral("2026-01-02T03:04:05.Z"), 0},
        {QString(), 0},
        {std::nullopt, 0},
    };
    for (const auto& t : times)
        EXPECT_EQ(TN::time(t.text), t.seconds) << t.text.value_or(QStringLiteral("(none)")).toStdString();
}
