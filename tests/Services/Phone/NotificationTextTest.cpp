// The texts of pushes: one printable line each, cut with "…", from agent
// rows, held asks and the end of a transcript.
#include "Services/Phone/NotificationText.h"
#include "Support/TempHome.h"

#include <gtest/gtest.h>

using namespace pomarel;
using Ask = RelayMessage::PendingAsk;

namespace {

// Stands for "no text at all" in the tables. It is not the same as an optional holding an empty
// string, so a case expecting it fails if an empty string comes back.
const std::optional<QString> none;

// Leaves `kind` at its default, which the cases below expect to be worded as a permission request.
// Without a summary the tool can only be named, not what it would do.
Ask permission(const QString& tool, std::optional<QString> summary)
{
    Ask ask;
    ask.askId = QStringLiteral("a");
    ask.tool = tool;
    ask.summary = std::move(summary);
    return ask;
}

Ask plan(const QString& text)
{
    Ask ask;
    ask.kind = Ask::Kind::plan;
    ask.plan = text;
    return ask;
}

// Builds one transcript line. `content` goes in as raw JSON, so callers pass either a quoted
// string, quotes included, or an array of blocks.
QByteArray assistant(const QString& content, bool sidechain = false)
{
    // Both values are filled in by one `arg` call, so a percent marker inside `content` would not
    // be replaced in its turn.
    return QStringLiteral(R"({"type":"assistant","isSidechain":%1,"message":{"role":"assistant","content":%2}})")
        .arg(sidechain ? u"true" : u"false", content)
        .toUtf8();
}

} // namespace

TEST(NotificationText, LinesAreOnePrintableLineCutToTheirLength)
{
    const QString family = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467"); // 5 scalars, 1 character
    const struct {
        QString text;
        // Counted in Unicode scalars, with the ellipsis included. "abc" + family + "zz" is 3 + 5 +
        // 2 = 10, over 9, so 8 scalars may stay beside the ellipsis and the family just fits.
        // After "abcd" it would need 9, so it is dropped whole.
        qsizetype max;
        // Text with nothing printable in it gives no line rather than an empty one.
        std::optional<QString> line;
    } cases[] = {
        {QStringLiteral("  a\n\tb  "), 200, QStringLiteral("a b")},
        {QStringLiteral(" \n\t \u2028"), 200, none},
        {QString(), 200, none},
        {QStringLiteral("red\x1b[31m alert\x07 now"), 200, QStringLiteral("red alert now")},
        {QString(10, u'x'), 10, QString(10, u'x')},
        {QString(11, u'x'), 10, QString(9, u'x') + u'\u2026'},
        // A character of several scalars is never split: it goes whole.
        {QStringLiteral("abcd") + family + QStringLiteral("z"), 9, QStringLiteral("abcd\u2026")},
        {QStringLiteral("abc") + family + QStringLiteral("zz"), 9, QStringLiteral("abc") + family + u'\u2026'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NotificationText::line(c.text, c.max), c.line) << c.text.toStdString();
}

TEST(NotificationText, TitleNamesTheTaskThenTheBranch)
{
    AgentRow row;
    row.taskTitle = QStringLiteral("Fix login");
    row.edit().gitBranch = QStringLiteral("main");
    row.edit().project = QStringLiteral("shop");
    row.edit().cwd = QStringLiteral("/Users/me/code/shop-web");
    // The flag decides whether the task title may be used. Without it the project name leads, and
    // it wins over the folder name, here "shop-web".
    EXPECT_EQ(NotificationText::title(row, true), QStringLiteral("Fix login \u00B7 main"));
    EXPECT_EQ(NotificationText::title(row, false), QStringLiteral("shop \u00B7 main"));

    AgentRow bare;
    // With neither task nor project, the last folder of the path is the name; with no branch there
    // is no separator either.
    bare.edit().cwd = QStringLiteral("/Users/me/code/shop");
    EXPECT_EQ(NotificationText::title(bare, true), QStringLiteral("shop"));
    // The root has no last folder, so nothing is left to make a title from.
    bare.edit().cwd = QStringLiteral("/");
    EXPECT_EQ(NotificationText::title(bare, true), none);

    // An empty task title keeps the first place and is dropped; the folder
    // does not take its place.
    AgentRow blank = row;
    blank.taskTitle = QString();
    EXPECT_EQ(NotificationText::title(blank, true), QStringLiteral("main"));

    AgentRow longer = row;
    longer.taskTitle = QString(130, u't');
    // The limit of 120 applies to the joined title: 130 + 3 + 4 = 137 is cut to 119 and the
    // ellipsis, and the branch is lost with the tail.
    EXPECT_EQ(NotificationText::title(longer, true), QString(119, u't') + u'\u2026');
}

TEST(NotificationText, DetailSaysWhatTheAskWants)
{
    Ask question;
    question.kind = Ask::Kind::question;
    // Only the first question is told, with its line break folded into a space.
    question.questions = QList<RelayMessage::Entry::Question> {{none, QStringLiteral("Which\n database?"), false, {}},
        {none, QStringLiteral("Second?"), false, {}}};
    Ask noQuestions;
    noQuestions.kind = Ask::Kind::question;

    const struct {
        const char* name;
        Ask ask;
        std::optional<QString> detail;
    } cases[] = {
        {"bash", permission(QStringLiteral("Bash"), QStringLiteral("npm test")), QStringLiteral("Wants to run: npm test")},
        {"edit", permission(QStringLiteral("MultiEdit"), QStringLiteral("src/a.ts")),
            QStringLiteral("Wants to edit: src/a.ts")},
        {"other tool", permission(QStringLiteral("WebFetch"), QStringLiteral("https://x")),
            QStringLiteral("Wants to use WebFetch")},
        {"no summary", permission(QStringLiteral("Bash"), none), QStringLiteral("Wants to use Bash")},
        {"no tool", permission(QString(), none), QStringLiteral("Wants to use")},
        {"question", question, QStringLiteral("Which database?")},
        {"no questions", noQuestions, none},
        {"plan", plan(QStringLiteral("\n\n  \n# Title\nsteps")), QStringLiteral("Title")},
        {"plan marks only", plan(QStringLiteral("## \n #\t# \n## Plan: add tests  \n")),
            QStringLiteral("Plan: add tests")},
        {"empty plan", plan(QStringLiteral("#\n\n")), none},
        {"long", permission(QStringLiteral("Bash"), QString(300, u'c')),
            QStringLiteral("Wants to run: ") + QString(185, u'c') + u'\u2026'},
    };
    // Bash and MultiEdit show their summary; WebFetch has one too, but only its name is told. A
    // plan gives its first line that still has text once heading marks and spaces are stripped. In
    // the long case the limit covers the prefix: 14 + 185 + 1 = 200.
    for (const auto& c : cases)
        EXPECT_EQ(NotificationText::detail(c.ask), c.detail) << c.name;
}

TEST(NotificationText, LastReplyIsTheMainConversationsLastWords)
{
    const test::TempHome home;
    const QString user = QStringLiteral(R"({"type":"user","message":{"role":"user","content":"go"}})");
    const struct {
        const char* name;
        QList<QByteArray> lines;
        std::optional<QString> reply;
    } cases[] = {
        {"tools after text",
            {assistant(QStringLiteral(R"([{"type":"text","text":"Done."}])")),
                assistant(QStringLiteral(R"([{"type":"tool_use","name":"Bash","input":{}}])"))},
            QStringLiteral("Done.")},
        {"sidechain never",
            {assistant(QStringLiteral(R"("Main reply")")),
                assistant(QStringLiteral(R"([{"type":"text","text":"Subagent"}])"), true)},
            QStringLiteral("Main reply")},
        {"text blocks joined",
            {assistant(QStringLiteral(R"([{"type":"text","text":"One\n\ntwo"},{"type":"thinking"},)"
                                      R"({"type":"text","text":"three"},{"type":"text"}])"))},
            QStringLiteral("One two three")},
        {"damaged lines skipped", {assistant(QStringLiteral(R"("Kept")")), "{not json", "[1]", user.toUtf8()},
            QStringLiteral("Kept")},
        {"no assistant", {user.toUtf8()}, none},
    };
    for (const auto& c : cases) {
        // Each case replaces the same file, so no reply of an earlier case can be found by a later
        // one.
        home.write(QStringLiteral("t.jsonl"), c.lines.join('\n') + '\n');
        EXPECT_EQ(NotificationText::lastReply(home.file(QStringLiteral("t.jsonl"))), c.reply) << c.name;
    }

    // Only the last 60 lines count.
    QList<QByteArray> lines {assistant(QStringLiteral(R"("Too old")"))};
    // One reply and 60 user lines make 61, which puts the reply just outside the window.
    for (int i = 0; i < 60; ++i)
        lines.append(user.toUtf8());
    home.write(QStringLiteral("t.jsonl"), lines.join('\n') + '\n');
    EXPECT_EQ(NotificationText::lastReply(home.file(QStringLiteral("t.jsonl"))), none);
    // With 60 lines left the reply is the oldest one still read. The newline at the end of the
    // file must not count as a line of its own, or the reply would be missed.
    lines.removeLast();
    home.write(QStringLiteral("t.jsonl"), lines.join('\n') + '\n');
    EXPECT_EQ(NotificationText::lastReply(home.file(QStringLiteral("t.jsonl"))), QStringLiteral("Too old"));

    // A transcript that does not exist reads as having no reply.
    EXPECT_EQ(NotificationText::lastReply(home.file(QStringLiteral("missing.jsonl"))), none);
    // The quotes make the 250 letters a JSON string. The reply is cut to 200, ellipsis included.
    home.write(QStringLiteral("long.jsonl"), assistant(QStringLiteral("\"%1\"").arg(QString(250, u'w'))) + '\n');
    EXPECT_EQ(NotificationText::lastReply(home.file(QStringLiteral("long.jsonl"))), QString(199, u'w') + u'\u2026');
}
