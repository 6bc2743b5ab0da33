/*
 * Checks how transcript lines, one JSON value each, become the relay entries that a chat shows.
 * The first tests call the static helpers by themselves: these clean text, cut it without
 * splitting a character, and derive summaries, diffs, questions, task ids and times. The later
 * tests feed whole lines with their offsets to entries() and compare what comes out. A normalizer
 * keeps state between calls, such as tool calls that still lack a result and a command that waits
 * for its output, so one instance must get its lines in file order. A revision repeats the id and
 * seq of the entry it replaces and adds a rev.
 */
#include "Services/Transcript/TranscriptNormalizer.h"

#include <gtest/gtest.h>

using namespace pomarel;
using TN = TranscriptNormalizer;

TEST(TranscriptNormalizerTest, PrintableDropsEscapesAndControls)
{
    // ESC, "[", parameters and a final letter go as one unit. If only the ESC went, "[31m" would
    // be left in the text.
    EXPECT_EQ(TN::printable(QStringLiteral("\x1b[31mred\x1b[0m")), "red");
    // Every line end is a line feed, as on every screen.
    EXPECT_EQ(TN::printable(QStringLiteral("a\rb\tc\nd\x7f\u0085e\u2028f")), "a\nb\tc\nd\ne\nf");
    // A private marker such as "?" and a space before the final byte still belong to the sequence,
    // so "ESC[1;2 q" goes whole and only the "x" after it stays.
    EXPECT_EQ(TN::printable(QStringLiteral("\x1b[?25l\x1b[1;2 qx")), "x");
    EXPECT_EQ(TN::printable(QStringLiteral("\x1b]0;title")), "]0;title"); // not a CSI: the escape alone goes
}

TEST(TranscriptNormalizerTest, CutsKeepWholeCharacters)
{
    QStringList fifty;
    for (int i = 0; i < 50; ++i)
        fifty.append(QStringLiteral("l%1").arg(i));
    // The 50 lines come to 189 bytes, far below 1000, so only the line limit of 40 can cut here.
    // The line feed after the 40th line goes too.
    const TN::Cut lines = TN::cut(fifty.join(u'\n'), 1000, 40);
    EXPECT_TRUE(lines.cut);
    EXPECT_EQ(lines.text, fifty.mid(0, 40).join(u'\n'));
    // Exactly as many lines as the limit is no cut.
    EXPECT_FALSE(TN::cut(fifty.join(u'\n'), 1000, 50).cut);
    EXPECT_TRUE(TN::cut(fifty.join(u'\n') + u'\n', 1000, 50).cut); // a trailing line feed makes a 51st line

    // The limit counts UTF-8 bytes and é takes two: "abcd" is 4 bytes, and é would make 6, over
    // the limit of 5. It is dropped whole, and one byte of the limit stays unused.
    EXPECT_EQ(TN::cut(QStringLiteral("abcd\u00e9f"), 5), (TN::Cut {QStringLiteral("abcd"), true}));
    // With a limit of 6 the same é ends exactly on the bound, so nothing is cut.
    EXPECT_EQ(TN::cut(QStringLiteral("abcd\u00e9"), 6), (TN::Cut {QStringLiteral("abcd\u00e9"), false}));
    // Three emoji of 4 bytes joined by two zero width joiners of 3 bytes: 18 bytes and 5 scalars,
    // yet one character on the screen.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // Two of the emoji would not be a fair remainder: the 9 bytes left after "a" could hold the
    // first one, but the joined group stays together or goes altogether.
    EXPECT_EQ(TN::cut(QStringLiteral("a") + family, 10).text, "a");
    // The scalar limit keeps groups whole as well. "a" and the group make 6 scalars, over 4, so
    // the group goes although its first three scalars would fit.
    EXPECT_EQ(TN::scalars(QStringLiteral("a") + family, 4), (TN::Cut {QStringLiteral("a"), true}));
    EXPECT_EQ(TN::scalarCount(family), 5);
    EXPECT_EQ(TN::utf8Length(family), 18);
}

TEST(TranscriptNormalizerTest, PlainTextAndFirstLine)
{
    // A value that is not a string counts as no text, and so does a string with nothing visible in
    // it. Callers thus get nullopt rather than an empty string.
    EXPECT_EQ(TN::plain(JSONValue(qint64(3))), std::nullopt);
    EXPECT_EQ(TN::plain(JSONValue(QStringLiteral("\u200B"))), std::nullopt);
    // The zero width space goes from the middle of the text too, not just from its ends.
    EXPECT_EQ(TN::plain(JSONValue(QStringLiteral("  a\u200Bb \n"))), "ab");
    EXPECT_EQ(TN::firstLine(JSONValue(QStringLiteral("\n\n  first \nsecond"))), "first");
}

TEST(TranscriptNormalizerTest, QuestionsAreBounded)
{
    // Nine options, O0 to O8, one more than a question keeps.
    QByteArray options;
    for (int i = 0; i < 9; ++i)
        options += QByteArray(i ? "," : "") + R"({"label":"O)" + QByteArray::number(i) + R"("})";
    // Each question tests another bound or default. Q1 has a header of 30 characters and nine
    // options, Q2 has a missing label and labels of 81 and 80 characters, the blank one must not
    // use up a place, Q4 has a multiSelect that is not a boolean, and Q5 is the fifth usable
    // question.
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
    // A single flag covers the whole set: the ninth option, the long header, the long label or Q5
    // would each be a loss here.
    EXPECT_TRUE(result->cut);
    // Q1, Q2, Q3 and Q4 stay. The blank question is skipped before counting, otherwise Q4 would
    // have fallen out in place of Q5.
    ASSERT_EQ(result->questions.size(), 4);
    EXPECT_EQ(result->questions[0].header, QString(24, u'h'));
    EXPECT_TRUE(result->questions[0].multiSelect);
    EXPECT_EQ(result->questions[0].options.size(), 8);
    // An option without a label is kept with a placeholder, so its description is not lost and the
    // options after it keep their positions.
    EXPECT_EQ(result->questions[1].options[0].label, "…");
    EXPECT_EQ(result->questions[1].options[0].description, "no label");
    EXPECT_EQ(result->questions[1].options[1].label, QString(80, u'l'));
    EXPECT_EQ(result->questions[1].options[2].label, QString(80, u'k'));
    EXPECT_EQ(result->questions[3].question, "Q4");
    // Only a JSON boolean sets the flag; the string "yes" leaves it false.
    EXPECT_FALSE(result->questions[3].multiSelect);

    // Without a usable question the result is empty, not a set of zero questions. That holds for
    // "questions" of the wrong type and for a list in which no element has visible text.
    EXPECT_FALSE(TN::questions(*JSONValue::parse(R"({"questions":{}})")));
    EXPECT_FALSE(TN::questions(*JSONValue::parse(R"({"questions":[1,{"question":" "}]})")));
    const auto whole
        = TN::questions(*JSONValue::parse(R"({"questions":[{"question":"Q","options":[{"label":"A"}]}]})"));
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->cut);
}

TEST(TranscriptNormalizerTest, ToolSummaries)
{
    const std::optional<QString> cwd = QStringLiteral("/home/u/proj");
    // The rows show three rules. A working directory is stripped only at a path boundary, so
    // "/home/u/pro" and "/home/u/proj" leave "/home/u/proj/src/main.c" and "/home/u/projects/a"
    // whole. A known tool reads its own member: Bash with "cmd" gives "" and does not fall back to
    // "description". Another tool gives its first non-empty string by member name, so "alpha" wins
    // over an earlier "zeta".
    struct Case {
        // Tool names are matched with their case: "bash" is treated as an unknown tool and shows
        // "alpha", not "command".
        const char* tool;
        QByteArray input;
        // Without a working directory, paths stay absolute.
        std::optional<QString> cwd;
        // The first line that is not blank, with its indentation kept, as in "  ls -la". An empty
        // string means that the input held nothing to show.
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
        // The message names the tool and its input, since several rows share a tool.
        EXPECT_EQ(TN::summary(QString::fromUtf8(c.tool), *JSONValue::parse(c.input), c.cwd), c.summary)
            << c.tool << " " << c.input.constData();
    }
    // 200 characters but 201 bytes in UTF-8. The é at the end does not fit and goes whole, which
    // leaves 199.
    const QString long201 = QString(199, u'a') + QStringLiteral("\u00e9");
    const QString shown = TN::summary(QStringLiteral("Bash"), JSONValue(JSONValue::Object {{"command", long201}}), cwd);
    EXPECT_EQ(shown, QString(199, u'a'));
}

TEST(TranscriptNormalizerTest, EditDiffs)
{
    const std::optional<QString> cwd = QStringLiteral("/p");
    using Diff = RelayMessage::Entry::Diff;
    const auto diff = [&](const char* tool, const QByteArray& input) {
        return TN::diff(QString::fromUtf8(tool), *JSONValue::parse(input), cwd);
    };
    EXPECT_EQ(diff("Edit", R"({"file_path":"/p/a.c","old_string":"x","new_string":"y"})"),
        (TN::DiffCut {Diff {"a.c", "x", "y"}, false}));
    // An empty path still makes a diff; only a missing path or one that is not a string makes
    // none, as the checks on "old_string" alone and on the number 7 below show.
    EXPECT_EQ(diff("Write", R"({"file_path":"","content":"body"})"), (TN::DiffCut {Diff {"", "", "body"}, false}));
    // Texts that are missing or not strings become empty instead of spoiling the diff. "/q/b" lies
    // outside the working directory, so it stays absolute.
    EXPECT_EQ(diff("Edit", R"({"file_path":"/q/b","old_string":3})"), (TN::DiffCut {Diff {"/q/b", "", ""}, false}));
    // A diff has room for one edit. The first is shown, and the flag tells that the other two were
    // left out.
    EXPECT_EQ(diff("MultiEdit",
                  R"({"file_path":"/p/m","edits":[{"old_string":"1","new_string":"2"},{"old_string":"3"},{}]})"),
        (TN::DiffCut {Diff {"m", "1", "2"}, true}));
    // An "edits" member that is not a list gives empty texts. Nothing was left out, so the flag
    // stays false.
    EXPECT_EQ(diff("MultiEdit", R"({"file_path":"/p/m","edits":"x"})"), (TN::DiffCut {Diff {"m", "", ""}, false}));
    EXPECT_FALSE(diff("Edit", R"({"old_string":"x"})"));
    EXPECT_FALSE(diff("Edit", R"({"file_path":7})"));
    // The tool decides, not the members: this input has a usable path, but its tool gets no diff.
    EXPECT_FALSE(diff("NotebookEdit", R"({"file_path":"/p/n.ipynb","new_source":"x"})"));

    // Texts cut to 4,000 bytes; a long path keeps its end within 400 escaped
    // bytes without counting as a cut.
    const QString big(4001, u'"');
    // 3 + 500 + 7 = 510 characters, of which the last 400 stay, so the file name survives.
    const QString deep = QStringLiteral("/q/") + QString(500, u'd') + QStringLiteral("/file.c");
    const auto cut = TN::diff(QStringLiteral("Edit"),
        JSONValue(JSONValue::Object {{"file_path", deep}, {"old_string", big}, {"new_string", QString(4000, u'n')}}),
        cwd);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->cut);
    // A quote takes two bytes once escaped, so 4000 of them left over show that this limit counts
    // the plain bytes of the text, unlike the limit of the path.
    EXPECT_EQ(cut->diff.oldText, QString(4000, u'"'));
    // Exactly 4000 bytes pass whole; the flag above comes from the old text alone.
    EXPECT_EQ(cut->diff.newText, QString(4000, u'n'));
    EXPECT_EQ(cut->diff.path, deep.right(400));
    const auto pathOnly = TN::diff(QStringLiteral("Write"), JSONValue(JSONValue::Object {{"file_path", deep}}), cwd);
    EXPECT_FALSE(pathOnly->cut);
}

TEST(TranscriptNormalizerTest, BackgroundTasks)
{
    // The text must begin with one of two announcements, and each has its own way to name the id:
    // a text that starts with "Async agent launched" is searched for "agentId: " only, so "zz99"
    // after the other phrase is not taken. A leading space or "Done." is enough for no match.
    const struct {
        QString text;
        // An id of three characters is passed over and the search goes on: "abc" is skipped and
        // "abcd" found. A longer run is taken up to 64 characters, so 70 give the first 64.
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
    // Sizes are measured as escaped JSON: a quote costs two bytes, so 3000 of them fill 6000 and
    // the last one starts a new piece.
    EXPECT_EQ(sizes(TN::pieces(QString(3001, u'"'), 6000)), (QList<qsizetype> {3000, 1}));
    // Empty text gives one empty piece, not an empty list, so an entry made from it still exists.
    EXPECT_EQ(TN::pieces(QString(), 10), QList<QString> {QString()});
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // 18 bytes
    // A character larger than the limit gets a piece of its own and is never split, so a piece may
    // exceed the limit: here 18 bytes against 10.
    EXPECT_EQ(TN::pieces(QStringLiteral("ab") + family + QStringLiteral("c"), 10),
        (QList<QString> {QStringLiteral("ab"), family, QStringLiteral("c")}));

    RelayMessage::Entry entry;
    entry.id = QStringLiteral("u1");
    entry.seq = 4200;
    entry.kind = QStringLiteral("assistant");
    // Text that fits in one entry carries no part numbers.
    const auto one = TN::inParts(entry, QStringLiteral("short"));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].text, "short");
    EXPECT_FALSE(one[0].part);
    EXPECT_FALSE(one[0].parts);
    // 13000 bytes split into 6000, 6000 and 1000.
    const auto three = TN::inParts(entry, QString(13000, u'x'));
    ASSERT_EQ(three.size(), 3);
    // Parts share the id and seq of their entry, so only the part number, counted from 0, tells
    // them apart.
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
    // The first element wins, and its content is trimmed.
    EXPECT_EQ(TN::tag(u"task-id", QStringLiteral("x<task-id>\n b1 \n</task-id><task-id>b2</task-id>")), "b1");
    // An empty element gives an empty string, which differs from the missing result for an element
    // that is not closed or whose end comes before its start.
    EXPECT_EQ(TN::tag(u"t", QStringLiteral("<t></t>")), "");
    EXPECT_FALSE(TN::tag(u"t", QStringLiteral("<t>open only")));
    EXPECT_FALSE(TN::tag(u"t", QStringLiteral("</t> then <t>")));

    // The limit counts escaped bytes from the end: "c" takes 1 and the quote 2, so both fit in 3,
    // but only "c" fits in 2.
    EXPECT_EQ(TN::endOf(QStringLiteral("ab\"c"), 3), "\"c");
    EXPECT_EQ(TN::endOf(QStringLiteral("ab\"c"), 2), "c");

    // Times are rounded to the millisecond, not truncated: .6785 gives .679 and .6784999 gives
    // .678. An offset counts, so 04:04:05 at +0100 is 03:04:05 UTC. A text without a zone, with an
    // impossible date, with a space for the "T" or with a bare decimal point gives 0, as does no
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
    // EXPECT_EQ compares doubles exactly, so the rounding must yield the very value of the
    // literal.
    for (const auto& t : times)
        EXPECT_EQ(TN::time(t.text), t.seconds) << t.text.value_or(QStringLiteral("(none)")).toStdString();
}

namespace {

// A line's JSON with `padding` bytes of "x" in a member the chat never shows.
QByteArray padded(const char* head, qsizetype padding, const char* tail)
{
    return QByteArray(head) + QByteArray(padding, 'x') + QByteArray(tail);
}

// `expected`, a JSON array of entries in which "ts" may be left out for 0.
JSONValue expectedEntries(const QByteArray& expected)
{
    const auto parsed = JSONValue::parse(expected);
    EXPECT_TRUE(parsed) << expected.constData();
    JSONValue::Array entries;
    for (const JSONValue& entry : *parsed->arrayValue()) {
        JSONValue::Object object = *entry.objectValue();
        // try_emplace leaves a "ts" that the row spells out and fills in the others.
        object.try_emplace(QStringLiteral("ts"), 0.0);
        entries.push_back(object);
    }
    return entries;
}

// The entries a fresh normalizer makes of `lines`, line i starting at
// offset (i + 1) × 10, so that its seq is (i + 1) × 1000 plus the block.
JSONValue entriesOf(TranscriptNormalizer& normalizer, const QList<QByteArray>& lines)
{
    JSONValue::Array made;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Each entry is compared in its encoded form, so a member that is not set must be absent
        // from the expected JSON too. The normalizer comes by reference and keeps what it learned
        // from earlier lines, which lets a later line revise an earlier entry.
        for (const RelayMessage::Entry& entry : normalizer.entries(lines[i], quint64(i + 1) * 10))
            made.push_back(*JSONValue::parse(*RelayMessage::encodedRecord(entry)));
    }
    return made;
}

} // namespace

TEST(TranscriptNormalizerTest, LinesInEntriesOut)
{
    // Line feeds are written as a backslash and "n", because these texts are pasted into JSON
    // strings.
    QByteArray fiftyLines;
    // The first 40 of the same lines, which is what remains of such an output.
    QByteArray fortyLines;
    for (int i = 0; i < 50; ++i) {
        fiftyLines += (i ? "\\n" : "") + QByteArray("l") + QByteArray::number(i);
        if (i < 40)
            fortyLines += (i ? "\\n" : "") + QByteArray("l") + QByteArray::number(i);
    }
    // Puts a text block at index 150. Its id keeps the index, "k:150", but its seq stops at 5099:
    // a line has 100 seq values, and a higher one would run into the range of the next offset.
    QByteArray manyBlocks;
    for (int i = 0; i < 150; ++i)
        manyBlocks += R"({"type":"other"},)";
    // Commands take the next output as a revision: c2 gives c1 again with rev 2000. c3 finds that
    // output already filled and becomes meta text, and so does c6 after the compaction marker,
    // while d3 still reaches c8 across an interruption. In the tool rows, t1 stays running after
    // its result, since that only names a background task; the notification with this task id ends
    // it at rev 3000.
    const struct {
        const char* name;
        // Their order sets the offsets, so a line that gives nothing still uses up its number: in
        // the first row the entries start at seq 2000. There the long line with a space after
        // "type": is skipped, while the short one with the same space is read.
        QList<QByteArray> lines;
        // Gaps in seq are blocks without an entry. The call with an id of 129 characters would
        // have been 1003, and neither it nor its result appears.
        QByteArray expected;
    } cases[] = {
        {"long lines are parsed only with a type marker",
            {padded(R"({"type": "user","uuid":"a","pad":")", 10000, R"(","message":{"content":"hi"}})"),
                padded(R"({"type":"user","uuid":"b","pad":")", 10000, R"(","message":{"content":"hi"}})"),
                R"({"type": "user","uuid":"c","message":{"content":"short"}})"},
            R"([{"id":"b:0","seq":2000,"kind":"user","text":"hi"},
                {"id":"c:0","seq":3000,"kind":"user","text":"short"}])"},
        {"lines that give nothing",
            {R"({"type":"user","isSidechain":true,"uuid":"s","message":{"content":"x"}})", "[1,2]", R"("text")",
                "{\"type\":\"user\",\"uuid\":\"u\",\"message\":{\"content\":\"caf\xC3\"}}", "not json",
                R"({"uuid":"n","message":{"content":"x"}})", R"({"type":"progress","uuid":"p"})", R"({"type":7})",
                R"({"type":"user","uuid":"m","message":{"content":[{"type":"text","text":"x"},"y"]}})",
                R"({"type":"assistant","uuid":"v","message":{"content":"plain string"}})",
                R"({"type":"system","subtype":"turn_duration","uuid":"w"})"},
            "[]"},
        {"line ids, block indexes, images and times",
            {QByteArray(R"({"type":"user","uuid":")") + QByteArray(65, 'u') + R"(","message":{"content":"long id"}})",
                R"({"type":"user","message":{"content":"no id"}})",
                R"({"type":"user","uuid":"i","message":{"content":[{"type":"image"},{"type":"image"},{"type":"text","text":" look "}]}})",
                R"({"type":"user","uuid":"j","isMeta":true,"message":{"content":[{"type":"image","source":{}}]}})",
                R"({"type":"user","uuid":"k","message":{"content":[)" + manyBlocks + R"({"type":"text","text":"late"}]}})",
                R"({"type":"user","uuid":"t","timestamp":"2026-01-02T03:04:05.678Z","message":{"content":"timed"}})"},
            R"([{"id":"line-10:0","seq":1000,"kind":"user","text":"long id"},
                {"id":"line-20:0","seq":2000,"kind":"user","text":"no id"},
                {"id":"i:2","seq":3002,"kind":"user","text":"look","images":2},
                {"id":"j:0","seq":4000,"kind":"user","text":"","images":1,"meta":true},
                {"id":"k:150","seq":5099,"kind":"user","text":"late"},
                {"id":"t:0","seq":6000,"ts":1767323045.678,"kind":"user","text":"timed"}])"},
        {"commands, their output, markers and meta texts",
            {R"({"type":"user","uuid":"c1","message":{"content":"<command-name>/model</command-name>\n<command-args>opus</command-args>"}})",
                R"({"type":"user","uuid":"c2","message":{"content":"<local-command-stdout>Set model to \u001b[1mopus\u001b[22m</local-command-stdout>"}})",
                R"({"type":"user","uuid":"c3","message":{"content":"<local-command-stdout>again</local-command-stdout>"}})",
                R"({"type":"user","uuid":"c4","message":{"content":"<bash-input></bash-input>"}})",
                R"({"type":"system","subtype":"compact_boundary","uuid":"c5","content":"Conversation compacted"})",
                R"({"type":"user","uuid":"c6","message":{"content":"<bash-stdout>out</bash-stdout><bash-stderr></bash-stderr>"}})",
                R"({"type":"user","uuid":"c7","message":{"content":"<local-command-caveat>Caveat: ignore</local-command-caveat>"}})",
                R"({"type":"system","subtype":"local_command","uuid":"c8","content":"<command-name>/cost</command-name>"})",
                R"({"type":"user","uuid":"c9","message":{"content":[{"type":"text","text":"[Request interrupted by user]"}]}})",
                R"({"type":"user","uuid":"d0","message":{"content":"<system-reminder>be careful</system-reminder>"}})",
                R"({"type":"user","uuid":"d1","isMeta":true,"message":{"content":"Caveat text"}})",
                R"({"type":"user","uuid":"d2","message":{"content":"<bash-stdout></bash-stdout>"}})",
                R"({"type":"user","uuid":"d3","message":{"content":"<local-command-stderr>)" + fiftyLines + R"(</local-command-stderr>"}})"},
            R"([{"id":"c1:0","seq":1000,"kind":"command","name":"/model","args":"opus","truncated":false},
                {"id":"c1:0","seq":1000,"rev":2000,"kind":"command","name":"/model","args":"opus","truncated":false,"output":"Set model to opus"},
                {"id":"c3:0","seq":3000,"kind":"user","meta":true,"text":"again","truncated":false},
                {"id":"c4:0","seq":4000,"kind":"command","name":"!"},
                {"id":"c5:0","seq":5000,"kind":"marker","marker":"compacted"},
                {"id":"c6:0","seq":6000,"kind":"user","meta":true,"text":"out","truncated":false},
                {"id":"c8:0","seq":8000,"kind":"command","name":"/cost"},
                {"id":"c9:0","seq":9000,"kind":"marker","marker":"interrupted"},
                {"id":"d0:0","seq":10000,"kind":"user","meta":true,"text":"<system-reminder>be careful</system-reminder>","truncated":false},
                {"id":"d1:0","seq":11000,"kind":"user","meta":true,"text":"Caveat text","truncated":false},
                {"id":"c8:0","seq":8000,"rev":13000,"kind":"command","name":"/cost","output":")" + fortyLines + R"(","truncated":true}])"},
        {"tool calls, results, background tasks and notifications",
            {R"({"type":"assistant","uuid":"a1","cwd":"/p","message":{"content":[
                    {"type":"thinking","thinking":" hmm "},
                    {"type":"text","text":"Let me look."},
                    {"type":"tool_use","id":"t1","name":"Bash","input":{"command":"sleep 100","run_in_background":true}},
                    {"type":"tool_use","id":")" + QByteArray(129, 'x') + R"(","name":"Read","input":{"file_path":"/p/r"}},
                    {"type":"tool_use","id":"t2","name":"Edit","input":{"file_path":"/p/a.c","old_string":"x","new_string":"y"}}]}})",
                R"({"type":"user","uuid":"u2","message":{"content":[
                    {"type":"tool_result","tool_use_id":"t1","content":"Command running in background with ID: bgtask01. Output is being written"},
                    {"type":"tool_result","tool_use_id":")" + QByteArray(129, 'x') + R"(","content":"read"},
                    {"type":"tool_result","tool_use_id":"t2","is_error":true,"content":[{"type":"text","text":"line1"},{"type":"image"},{"type":"text","text":"line2"}]}]}})",
                R"({"type":"user","uuid":"u3","timestamp":"2026-01-02T03:04:05.678Z","message":{"content":"<task-notification>\n<task-id>bgtask01</task-id>\n<status>completed</status>\n<summary>Background command finished</summary>\n</task-notification>"}})",
                R"({"type":"user","uuid":"u4","message":{"content":"<task-notification><tool-use-id>t9</tool-use-id><status>failed</status><summary>Agent \"Explore code\" was stopped</summary><result>partial</result></task-notification>"}})",
                R"({"type":"user","uuid":"u5","message":{"content":"<task-notification><task-id>zz</task-id><status>completed</status><summary>Something ended</summary></task-notification>"}})",
                R"({"type":"user","uuid":"u6","message":{"content":"<task-notification><tool-use-id>t7</tool-use-id><summary>Task done</summary></task-notification>"}})",
                R"({"type":"assistant","uuid":"e7","isApiErrorMessage":true,"message":{"content":[{"type":"text","text":"API Error: 500"}]}})",
                R"({"type":"assistant","uuid":"a8","message":{"content":[{"type":"tool_use","id":"t8","name":"Task","input":{"description":"Survey","subagent_type":"Explore","prompt":"go"}}]}})",
                R"({"type":"assistant","uuid":"a9","message":{"content":[{"type":"tool_use","id":"q1","name":"AskUserQuestion","input":{"questions":[{"question":"Pick?","header":"Choice","multiSelect":false,"options":[{"label":"A","description":"first"},{"label":"B"}]}]}}]}})",
                R"({"type":"user","uuid":"b0","message":{"content":[{"type":"tool_result","tool_use_id":"t8","content":")" + fiftyLines + R"("}]}})"},
            R"([{"id":"a1:0","seq":1000,"kind":"thinking","text":"hmm","truncated":false},
                {"id":"a1:1","seq":1001,"kind":"assistant","text":"Let me look."},
                {"id":"t1","seq":1002,"kind":"tool","name":"Bash","summary":"sleep 100","status":"running"},
                {"id":"t2","seq":1004,"kind":"tool","name":"Edit","summary":"a.c","status":"running","diff":{"path":"a.c","old":"x","new":"y"}},
                {"id":"t2","seq":1004,"rev":2002,"kind":"tool","name":"Edit","summary":"a.c","status":"error","output":"line1\nline2","diff":{"path":"a.c","old":"x","new":"y"}},
                {"id":"t1","seq":1002,"rev":3000,"kind":"tool","name":"Bash","summary":"sleep 100","status":"ok","output":"Background command finished"},
                {"id":"t9","seq":4000,"kind":"tool","name":"Agent","subagent":true,"summary":"Explore code","status":"error","output":"partial"},
                {"id":"u5:0","seq":5000,"kind":"user","meta":true,"text":"Something ended","truncated":false},
                {"id":"t7","seq":6000,"kind":"tool","name":"Task","summary":"Task done","status":"error","output":"Task done"},
                {"id":"e7:0","seq":7000,"kind":"assistant","text":"API Error: 500","error":true},
                {"id":"t8","seq":8000,"kind":"tool","name":"Explore","subagent":true,"summary":"Survey","status":"running"},
                {"id":"q1","seq":9000,"kind":"tool","name":"AskUserQuestion","summary":"Pick?","status":"running",
                 "questions":[{"header":"Choice","question":"Pick?","multiSelect":false,"options":[{"label":"A","description":"first"},{"label":"B"}]}]},
                {"id":"t8","seq":8000,"rev":10000,"kind":"tool","name":"Explore","subagent":true,"summary":"Survey","status":"ok","output":")" + fortyLines + R"(","truncated":true}])"},
    };
    for (const auto& c : cases) {
        // A new instance for each row, so no open call or command leaks into the next one.
        TranscriptNormalizer normalizer;
        EXPECT_EQ(entriesOf(normalizer, c.lines), expectedEntries(c.expected)) << c.name;
    }

    // What the tool lines leave behind: the one call still running, and the
    // times of task notifications.
    TranscriptNormalizer normalizer;
    // Run only for its effect on the normalizer. Index 4 is the row of tool calls, so a row added
    // before it would move it.
    entriesOf(normalizer, cases[4].lines);
    // t1, t2 and t8 have ended, and t9 and t7 were already over when their notifications made
    // them.
    EXPECT_EQ(normalizer.running(), QStringList {"q1"});
    EXPECT_EQ(normalizer.news().value("bgtask01"), 1767323045.678);
    // The notification of "zz" had no timestamp, so its time is 0. The default of -1 tells this
    // apart from a task that never sent one.
    EXPECT_EQ(normalizer.news().value("zz", -1), 0);
}

TEST(TranscriptNormalizerTest, RemembersTheNewest256ToolCalls)
{
    TranscriptNormalizer normalizer;
    // These lines have no uuid; a tool entry takes the id of its call.
    const auto call = [](int i) {
        return QByteArray(R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t)")
            + QByteArray::number(i) + R"(","name":"Read","input":{}}]}})";
    };
    const auto result = [](int i) {
        return QByteArray(R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t)")
            + QByteArray::number(i) + R"(","content":"ok"}]}})";
    };
    // Call i gets offset i × 10 and so seq i × 1000.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(normalizer.entries(call(i), quint64(i) * 10).size(), 1);
    const QStringList running = normalizer.running();
    ASSERT_EQ(running.size(), 256);
    // 300 calls less 256 leaves 44 forgotten, t0 to t43, the oldest first.
    EXPECT_EQ(running.first(), "t44");
    // The result of a forgotten call gives no entry, not even one without a name.
    EXPECT_TRUE(normalizer.entries(result(0), 5000).isEmpty());
    const auto last = normalizer.entries(result(299), 5010);
    ASSERT_EQ(last.size(), 1);
    EXPECT_EQ(last[0].status, "ok");
    // The rev comes from the line of the result, 5010 × 100, and not from the line of the call.
    EXPECT_EQ(last[0].rev, 501000);
    EXPECT_EQ(normalizer.running().size(), 255);

    // Subagent activity revises a running call once per new text.
    const auto first = normalizer.activity("t298", "Read · a.c", 7);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->activity, "Read · a.c");
    // The rev passed in was 7, and it is raised to the seq of the call, 298000.
    EXPECT_EQ(first->rev, 298 * 1000); // never below its own seq
    // The same text gives nothing even with a higher rev, so repeated reports cause no new
    // entries.
    EXPECT_FALSE(normalizer.activity("t298", "Read · a.c", 900000));
    EXPECT_EQ(normalizer.activity("t298", "Bash · ls", 900000)->rev, 900000);
    EXPECT_FALSE(normalizer.activity("t299", "Bash · ls", 900000)); // finished
    EXPECT_FALSE(normalizer.activity("t0", "Bash · ls", 900000)); // forgotten
}
