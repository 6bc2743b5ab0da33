/*
 * Checks how a request from the server becomes an ask a phone can show, and how the phone's choice
 * becomes the JSON sent back. CodexAsk::read() either gives an ask or names the reason it isn't
 * offered; response() gives the result for a choice, or nothing if the choice doesn't fit. The
 * helpers wrap read() with a fixed request id, ask id and clock, so that whole values can be
 * compared: offered() expects an ask, refusal() a reason. The rule behind most cases is that a
 * request that can't be shown whole and plainly, or answered exactly, is left to the terminal.
 */
#include "Services/Codex/CodexAsk.h"

#include "Services/Transcript/TranscriptNormalizer.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

using Reason = CodexAsk::NotOffered::Reason;
using Choice = RelayMessage::AnswerChoice;

const QString command = QStringLiteral("item/commandExecution/requestApproval");
const QString file = QStringLiteral("item/fileChange/requestApproval");
const QString input = QStringLiteral("item/tool/requestUserInput");
// A fixed clock: an ask without a start time, or with one in the future, gets exactly
// 2,000,000,000 as its time.
const QDateTime now = QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC);

// Adds the thread id, without which a request is refused before anything else in it matters. Cases
// about a missing thread build their object by hand.
JSONValue with(JSONValue::Object object)
{
    object.emplace(QStringLiteral("threadId"), QStringLiteral("t"));
    return JSONValue(std::move(object));
}

// Files and working folder are given apart from the params because a file approval doesn't carry
// its paths itself. No list means that the files aren't known.
std::variant<CodexAsk, CodexAsk::NotOffered> read(const QString& method, const JSONValue& params,
    std::optional<QStringList> files = std::nullopt, std::optional<QString> cwd = std::nullopt)
{
    return CodexAsk::read(method, params, JSONValue(7), files, cwd, QStringLiteral("ask-1"), now);
}

CodexAsk offered(const QString& method, const JSONValue& params, std::optional<QStringList> files = std::nullopt,
    std::optional<QString> cwd = std::nullopt)
{
    auto result = read(method, params, files, cwd);
    // A refusal is recorded as a failure together with its reason, and an empty ask is returned,
    // so the comparisons that follow still run.
    if (const auto* refused = std::get_if<CodexAsk::NotOffered>(&result)) {
        ADD_FAILURE() << refused->description().toStdString();
        return {};
    }
    return std::get<CodexAsk>(result);
}

// The counterpart of offered(): an empty result means that the request was offered, so
// EXPECT_FALSE on it asserts an ask.
std::optional<CodexAsk::NotOffered> refusal(const QString& method, const JSONValue& params,
    std::optional<QStringList> files = std::nullopt, std::optional<QString> cwd = std::nullopt)
{
    auto result = read(method, params, files, cwd);
    if (const auto* refused = std::get_if<CodexAsk::NotOffered>(&result))
        return *refused;
    return std::nullopt;
}

QString scalars(int count, char32_t c = U'a')
{
    // Built from 32-bit characters so that the count is in Unicode scalars. One beyond U+FFFF
    // takes two QChars: 400 of U+1F600 make a string whose size() is 800.
    return QString::fromUcs4(std::u32string(size_t(count), c).data(), count);
}

TEST(CodexAskTest, RequestsThatStayWithTheTerminal)
{
    // A command that can be shown, so that the field each row is about is the only reason left for
    // refusing it.
    const JSONValue shell = QStringLiteral("ls");
    // Unknown fields are refused by name, the first in key order when there are several: "alpha"
    // before "zeta". A grantRoot of false is refused like any value but null; with null the check
    // goes on and stops at the missing files instead. The blank command is blank only once its
    // shell wrapper is off, so the check has to come after the unwrapping.
    const struct {
        const char* name;
        QString method;
        JSONValue params;
        CodexAsk::NotOffered expected;
    } cases[] = {
        {"unknown method", QStringLiteral("item/other"), with({}), {Reason::method, {}}},
        {"empty thread", command, JSONValue::Object {{"threadId", ""}}, {Reason::noThread, {}}},
        {"not an object", command, JSONValue("t"), {Reason::noThread, {}}},
        {"approvalId on a file edit", file, with({{"approvalId", "a"}, {"environmentId", "e"}}),
            {Reason::unknownField, QStringLiteral("approvalId")}},
        {"two unknown, first in order", command, with({{"zeta", 1}, {"alpha", 2}, {"command", shell}}),
            {Reason::unknownField, QStringLiteral("alpha")}},
        {"input for a terminal", command, with({{"kind", "stdin"}, {"command", shell}}), {Reason::notACommand, {}}},
        {"decision of a number", command, with({{"command", shell}, {"availableDecisions", JSONValue::Array {"accept", 1}}}),
            {Reason::decisions, {}}},
        {"object of two keys", command,
            with({{"command", shell},
                {"availableDecisions", JSONValue::Array {"accept", JSONValue::Object {{"a", 1}, {"b", 2}}}}}),
            {Reason::decisions, {}}},
        {"decisions not a list", command, with({{"command", shell}, {"availableDecisions", "accept"}}),
            {Reason::decisions, {}}},
        {"no plain accept", command, with({{"command", shell}, {"availableDecisions", JSONValue::Array {"decline", "cancel"}}}),
            {Reason::noAccept, {}}},
        {"blank host", command, with({{"networkApprovalContext", JSONValue::Object {{"host", " \n "}}}}),
            {Reason::unshowable, QStringLiteral("host")}},
        {"no command", command, with({}), {Reason::unshowable, QStringLiteral("command")}},
        {"blank command", command, with({{"command", "bash -lc ' '"}}), {Reason::unshowable, QStringLiteral("command")}},
        {"grantRoot false", file, with({{"grantRoot", false}}), {Reason::grantRoot, {}}},
        {"files unknown", file, with({{"grantRoot", JSONValue()}}), {Reason::noFiles, {}}},
    };
    for (const auto& c : cases) {
        // No files are passed, which is what the "files unknown" row relies on.
        const auto refused = refusal(c.method, c.params);
        ASSERT_TRUE(refused) << c.name;
        EXPECT_EQ(*refused, c.expected) << c.name;
    }
    // A path made only of white space would show as an empty line, so it refuses the request. An
    // empty list is treated like an unknown one: there is nothing to show.
    EXPECT_EQ(refusal(file, with({}), QStringList {QStringLiteral("\n")}),
        (CodexAsk::NotOffered {Reason::unshowable, QStringLiteral("file")}));
    EXPECT_EQ(refusal(file, with({}), QStringList {}), (CodexAsk::NotOffered {Reason::noFiles, {}}));
    // A field set to null is ignored, whatever its name.
    EXPECT_FALSE(refusal(file, with({{"approvalId", JSONValue()}}), QStringList {QStringLiteral("a.txt")}));
}

TEST(CodexAskTest, ReasonsReadAsPlainWords)
{
    // The texts are clauses, not sentences, because they follow a colon in the daemon's log line
    // "is left to the terminal: …". The field's name is set into the text where there is one.
    EXPECT_EQ((CodexAsk::NotOffered {Reason::unknownField, QStringLiteral("approvalId")}).description(),
        QStringLiteral("it carries the field approvalId, which Pomarel doesn't know"));
    EXPECT_EQ((CodexAsk::NotOffered {Reason::unshowable, QStringLiteral("host")}).description(),
        QStringLiteral("its host can't be shown whole"));
    EXPECT_EQ((CodexAsk::NotOffered {Reason::noAccept, {}}).description(), QStringLiteral("it offers no plain accept"));
}

TEST(CodexAskTest, TextsThatReadOtherwiseThanTheyRunAreNotShown)
{
    // A right-to-left override, a left-to-right isolate, a zero-width space and a byte order mark.
    // They reorder what is displayed or can't be seen, so the reader would approve something other
    // than what runs. The text is refused, not cleaned, since a cleaned text wouldn't be what runs
    // either.
    for (const char16_t hidden : {u'\u202E', u'\u2066', u'\u200B', u'\uFEFF'}) {
        const QString sneaky = QStringLiteral("rm -rf ") + QChar(hidden) + QStringLiteral("tmp");
        // The character's number is printed on a failure, 8238 for U+202E, because the character
        // itself wouldn't show.
        EXPECT_EQ(refusal(command, with({{"command", sneaky}})),
            (CodexAsk::NotOffered {Reason::unshowable, QStringLiteral("command")}))
            << int(hidden);
        EXPECT_EQ(refusal(command, with({{"networkApprovalContext", JSONValue::Object {{"host", sneaky}}}})),
            (CodexAsk::NotOffered {Reason::unshowable, QStringLiteral("host")}))
            << int(hidden);
        // One such path among good ones refuses the whole request: leaving it out would hide a
        // file from the person who approves.
        EXPECT_EQ(refusal(file, with({}), QStringList {QStringLiteral("ok.txt"), sneaky}),
            (CodexAsk::NotOffered {Reason::unshowable, QStringLiteral("file")}))
            << int(hidden);
    }
}

TEST(CodexAskTest, CommandApprovalsBecomeShellAsks)
{
    // A decision given as an object with a single key is accepted in the list but adds nothing to
    // the ask. An object with two keys refuses the request, as an earlier test shows.
    const CodexAsk plain = offered(command,
        with({{"command", "/bin/zsh -lc 'npm test'"}, {"startedAtMs", qint64(1'999'999'990'500)}, {"cwd", "/w"},
            {"reason", "why"}, {"availableDecisions", JSONValue::Array {"accept", "acceptForSession", "cancel",
                                                       JSONValue::Object {{"acceptWithExecpolicyAmendment", 1}}}}}));
    EXPECT_EQ(plain.ask.askId, QStringLiteral("ask-1"));
    EXPECT_EQ(plain.ask.kind, RelayMessage::PendingAsk::Kind::permission);
    EXPECT_EQ(plain.ask.tool, QStringLiteral("Shell"));
    EXPECT_EQ(plain.ask.summary, QStringLiteral("npm test"));
    // Built from the unwrapped command, so the phone names the same thing here as in the summary.
    EXPECT_EQ(plain.ask.always, QStringLiteral("npm test, for this session"));
    EXPECT_FALSE(plain.ask.truncated);
    // Milliseconds become whole seconds: 1,999,999,990,500 gives 1,999,999,990, with the half
    // second dropped.
    EXPECT_EQ(plain.ask.since, 1'999'999'990.0);
    // "Always" is true because "acceptForSession" was listed. "cancel" is what a denial sends, as
    // the list has no "decline".
    EXPECT_EQ(plain.kind, (CodexAsk::Kind {CodexAsk::Kind::Type::approval, true, QStringLiteral("cancel"), {}}));
    EXPECT_EQ(plain.threadId, QStringLiteral("t"));
    EXPECT_EQ(plain.requestId, JSONValue(7));

    // No decisions listed: accept, decline and cancel.
    const CodexAsk defaults = offered(command, with({{"command", "ls"}, {"startedAtMs", qint64(9'999'999'999'999)}}));
    // The default list holds both ways to refuse, and "cancel" is the one taken. It has no
    // "acceptForSession", so there is no "always" either.
    EXPECT_EQ(defaults.kind, (CodexAsk::Kind {CodexAsk::Kind::Type::approval, false, QStringLiteral("cancel"), {}}));
    EXPECT_FALSE(defaults.ask.always);
    EXPECT_EQ(defaults.ask.since, 2'000'000'000.0); // never later than now
    const CodexAsk declines = offered(
        command, with({{"command", "ls"}, {"availableDecisions", JSONValue::Array {"accept", "decline"}}}));
    // "decline" is sent only where "cancel" isn't offered.
    EXPECT_EQ(declines.kind.deny, QStringLiteral("decline"));

    // With a network context the host is what is being approved, so it takes the place of the
    // command "curl x". White space around it goes, and the line break inside becomes a space.
    const CodexAsk network = offered(command,
        with({{"command", "curl x"}, {"networkApprovalContext", JSONValue::Object {{"host", " example.org\n:443 "}}}}));
    EXPECT_EQ(network.ask.tool, QStringLiteral("Network"));
    EXPECT_EQ(network.ask.summary, QStringLiteral("example.org :443"));
}

TEST(CodexAskTest, TheLoginShellWrapperIsTakenOffOnlyWhole)
{
    // The wrapper comes off only if the quoted part reaches the end of the text and has no quote
    // inside. In the fourth row, removing it would hide "rm x" from the person who approves. A
    // shell that isn't known, by its path or by its name, keeps its wrapper too.
    const struct {
        const char* command;
        const char* shown;
    } cases[] = {
        {"/bin/zsh -lc 'git status'", "git status"},
        {"bash -lc 'ls -la'", "ls -la"},
        {"/usr/bin/sh -lc 'echo hi'", "echo hi"},
        {"bash -lc 'ls' && rm x", "bash -lc 'ls' && rm x"},
        {"bash -lc 'echo '\\''quoted'\\'''", "bash -lc 'echo '\\''quoted'\\'''"},
        {"/opt/bin/bash -lc 'ls'", "/opt/bin/bash -lc 'ls'"},
        {"fish -lc 'ls'", "fish -lc 'ls'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodexAsk::unwrapped(QString::fromUtf8(c.command)), QString::fromUtf8(c.shown)) << c.command;
}

TEST(CodexAskTest, SummariesAndAlwaysTextsKeepTheirLimitsInScalars)
{
    const JSONValue::Array always {"accept", "acceptForSession"};
    // 400 scalars stay; 401 are cut to 399 and "…", with no always text.
    // Astral characters and combining marks count as the scalars they are.
    for (const char32_t c : {U'a', U'\U0001F600'}) {
        // Run for a letter and for an emoji. Counted in QChars, 400 emoji would be 800 and be cut,
        // so this row fails if the limit is measured by size().
        const CodexAsk exact = offered(command, with({{"command", scalars(400, c)}, {"availableDecisions", always}}));
        EXPECT_EQ(exact.ask.summary, scalars(400, c));
        EXPECT_FALSE(exact.ask.truncated);
        const CodexAsk over = offered(command, with({{"command", scalars(401, c)}, {"availableDecisions", always}}));
        EXPECT_EQ(over.ask.summary, scalars(399, c) + QStringLiteral("…"));
        EXPECT_EQ(over.ask.truncated, true);
        EXPECT_FALSE(over.ask.always);
        // Someone who has seen only part of a command can't allow it for good, though the server
        // would take that decision. Denying stays possible.
        EXPECT_FALSE(over.response(Choice::allowAlways()));
        EXPECT_TRUE(over.response(Choice::deny()));
    }
    const QString combining = QStringLiteral("e") + QChar(0x0301);
    const CodexAsk marks = offered(command, with({{"command", combining.repeated(201)}}));
    EXPECT_EQ(marks.ask.truncated, true);
    // The 201 pairs are 402 scalars and get cut, but not in the middle of a pair: 399 scalars
    // would split the 200th "e" from its accent. So 199 pairs stay, 398 scalars, and "…" makes
    // 399.
    EXPECT_EQ(TranscriptNormalizer::scalarCount(*marks.ask.summary), 399);

    // ", for this session" is 18 scalars: 142 + 18 = 160 keeps the text, 161 drops it.
    const CodexAsk kept = offered(command, with({{"command", scalars(142)}, {"availableDecisions", always}}));
    EXPECT_EQ(kept.ask.always, scalars(142) + QStringLiteral(", for this session"));
    EXPECT_EQ(kept.response(Choice::allowAlways()), JSONValue(JSONValue::Object {{"decision", "acceptForSession"}}));
    const CodexAsk dropped = offered(command, with({{"command", scalars(143)}, {"availableDecisions", always}}));
    EXPECT_FALSE(dropped.ask.always);
    // The server still offers the decision, but there was no room for its text. response() must
    // therefore go by the text that was shown and not by this flag, or the phone could send a
    // choice nobody saw described.
    EXPECT_TRUE(dropped.kind.always);
    EXPECT_FALSE(dropped.response(Choice::allowAlways()));
}

TEST(CodexAskTest, FileEditsShowTheirPathsWithinTheWorkingFolder)
{
    // The working folder has to match as a folder, not as a prefix: "/w/app-old/b.c" begins with
    // "/w/app" but lies outside it and keeps its full path. The line break in the last name
    // becomes a space, as the summary has one path to a line and the name would otherwise pass for
    // two files.
    const CodexAsk edit = offered(file, with({{"grantRoot", JSONValue()}, {"itemId", "i"}}),
        QStringList {QStringLiteral("/w/app/src/a.c"), QStringLiteral("/w/app-old/b.c"), QStringLiteral("/w/app/x\ny")},
        QStringLiteral("/w/app"));
    EXPECT_EQ(edit.ask.tool, QStringLiteral("Edit"));
    EXPECT_EQ(edit.ask.summary, QStringLiteral("src/a.c\n/w/app-old/b.c\nx y"));
    EXPECT_EQ(edit.ask.always, QStringLiteral("src/a.c, /w/app-old/b.c, x y, for this session"));
    // File approvals list no decisions, yet "always" is offered for them. A command without a list
    // gets no "always".
    EXPECT_EQ(edit.kind, (CodexAsk::Kind {CodexAsk::Kind::Type::approval, true, QStringLiteral("cancel"), {}}));
    EXPECT_EQ(edit.response(Choice::deny()), JSONValue(JSONValue::Object {{"decision", "cancel"}}));
    EXPECT_EQ(edit.response(Choice::allowAlways()), JSONValue(JSONValue::Object {{"decision", "acceptForSession"}}));
}

TEST(CodexAskTest, ApprovalAnswersBecomeDecisions)
{
    const CodexAsk ask = offered(command, with({{"command", "ls"}, {"availableDecisions", JSONValue::Array {"accept", "decline"}}}));
    EXPECT_EQ(ask.response(Choice::allow()), JSONValue(JSONValue::Object {{"decision", "accept"}}));
    EXPECT_EQ(ask.response(Choice::deny()), JSONValue(JSONValue::Object {{"decision", "decline"}}));
    // The decision has no place for a message, so a denial with a text gets no response at all.
    // Sending a bare "decline" would lose the person's words without telling anyone.
    EXPECT_FALSE(ask.response(Choice::deny(QStringLiteral("no"))));
    EXPECT_FALSE(ask.response(Choice::allowAlways()));
    // Choices made for other kinds of ask don't fall back to a plain accept or decline.
    EXPECT_FALSE(ask.response(Choice::approvePlan(QStringLiteral("default"))));
    EXPECT_FALSE(ask.response(Choice::withAnswers({})));
}

// Leaves "isOther" out altogether when it isn't given, which isn't the same input as false. No
// labels give an empty options list.
JSONValue question(const QString& id, const QStringList& labels, std::optional<bool> isOther = std::nullopt)
{
    JSONValue::Array options;
    for (const QString& label : labels)
        options.emplace_back(JSONValue::Object {{"label", label}, {"description", "d"}});
    JSONValue::Object object {{"id", id}, {"question", "Which?"}, {"header", "H"}, {"options", std::move(options)}};
    if (isOther)
        object.emplace("isOther", *isOther);
    return JSONValue(std::move(object));
}

TEST(CodexAskTest, QuestionsThatCannotBeShownStayWithTheTerminal)
{
    const QStringList two {QStringLiteral("A"), QStringLiteral("B")};
    // Nine different labels, so that their number is what refuses the question and not a repeated
    // label.
    QStringList nine;
    for (int i = 0; i < 9; ++i)
        nine.append(QStringLiteral("o%1").arg(i));
    // Complete apart from being secret, so only that can refuse it: the answer would have to pass
    // through the phone.
    const JSONValue::Object secret {{"id", "s"}, {"question", "Key?"}, {"isSecret", true}};
    const struct {
        const char* name;
        JSONValue questions;
    } cases[] = {
        {"none", JSONValue::Array {}},
        {"five", JSONValue::Array {question("a", two), question("b", two), question("c", two), question("d", two),
                     question("e", two)}},
        {"secret", JSONValue::Array {JSONValue(secret)}},
        {"empty id", JSONValue::Array {question("", two)}},
        {"no text", JSONValue::Array {JSONValue::Object {{"id", "q"}}}},
        {"option without label", JSONValue::Array {JSONValue::Object {
                                     {"id", "q"}, {"question", "?"}, {"options", JSONValue::Array {JSONValue::Object {}}}}}},
        {"same ids", JSONValue::Array {question("q", two), question("q", two)}},
        {"same labels", JSONValue::Array {question("q", {QStringLiteral("A"), QStringLiteral("A")})}},
        {"nine options", JSONValue::Array {question("q", nine)}},
        {"not a list", JSONValue("q")},
    };
    // One unfit question refuses the whole request, as the server expects all answers in one
    // result. Equal ids or labels are unfit because an answer is keyed by the id and names the
    // label, so two of them couldn't be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(refusal(input, with({{"questions", c.questions}})),
            (CodexAsk::NotOffered {Reason::unshowable, QStringLiteral("question")}))
            << c.name;
}

TEST(CodexAskTest, QuestionAnswersNameTheServersLabels)
{
    // Three sorts of question: a list that also takes free text, free text alone, and a list
    // alone.
    const CodexAsk ask = offered(input,
        with({{"questions",
            JSONValue::Array {question("pick", {QStringLiteral("Red"), QStringLiteral("Blue")}, true),
                question("free", {}), question("closed", {QStringLiteral("Yes"), QStringLiteral("No")})}}}));
    EXPECT_EQ(ask.ask.kind, RelayMessage::PendingAsk::Kind::question);
    EXPECT_FALSE(ask.ask.tool);
    // The request has no start time, so the fixed clock's is used.
    EXPECT_EQ(ask.ask.since, 2'000'000'000.0);
    ASSERT_TRUE(ask.ask.questions);
    EXPECT_EQ(ask.ask.questions->size(), 3);
    EXPECT_FALSE(ask.ask.questions->first().multiSelect);
    // The last value says whether free text is allowed. It is true for "free" though the request
    // doesn't say so: with no options, text is the only way to answer.
    EXPECT_EQ(ask.kind.questions,
        (QList<CodexAsk::Question> {{QStringLiteral("pick"), {QStringLiteral("Red"), QStringLiteral("Blue")}, true},
            {QStringLiteral("free"), {}, true},
            {QStringLiteral("closed"), {QStringLiteral("Yes"), QStringLiteral("No")}, false}}));

    using Answer = RelayMessage::QuestionAnswer;
    // Answers carry no ids. They belong to the questions by position, which is why a wrong count
    // can't be accepted.
    const auto answers = [](QList<Answer> list) { return Choice::withAnswers(std::move(list)); };
    // The result has two levels called "answers": the outer one maps question ids, the inner one
    // is the list for a single question.
    const auto result = [](JSONValue pick, JSONValue free, JSONValue closed) {
        return JSONValue(JSONValue::Object {{"answers",
            JSONValue::Object {{"pick", JSONValue::Object {{"answers", pick}}},
                {"free", JSONValue::Object {{"answers", free}}}, {"closed", JSONValue::Object {{"answers", closed}}}}}});
    };
    // A chosen label is sent as it is. Free text gets "user_note: " in front, so the server can
    // tell it from a label.
    EXPECT_EQ(ask.response(answers({{{QStringLiteral("Blue")}, {}}, {{}, QStringLiteral("mine")},
                  {{QStringLiteral("No")}, {}}})),
        result(JSONValue::Array {"Blue"}, JSONValue::Array {"user_note: mine"}, JSONValue::Array {"No"}));
    // Where there were options to pick from, free text comes after "None of the above"; a question
    // without options sends the note alone. That is why "green" gives two entries and "x" gives
    // one.
    EXPECT_EQ(ask.response(answers({{{}, QStringLiteral("green")}, {{}, QStringLiteral("x")},
                  {{QStringLiteral("Yes")}, {}}})),
        result(JSONValue::Array {"None of the above", "user_note: green"}, JSONValue::Array {"user_note: x"},
            JSONValue::Array {"Yes"}));
    // Free text where the question allows none, a label it lacks, a label
    // with text, no answer at all, or the wrong count: no result.
    EXPECT_FALSE(ask.response(answers({{{QStringLiteral("Red")}, {}}, {{}, QStringLiteral("x")},
        {{}, QStringLiteral("maybe")}})));
    EXPECT_FALSE(ask.response(answers({{{QStringLiteral("Green")}, {}}, {{}, QStringLiteral("x")},
        {{QStringLiteral("Yes")}, {}}})));
    EXPECT_FALSE(ask.response(answers({{{QStringLiteral("Red")}, QStringLiteral("and")}, {{}, QStringLiteral("x")},
        {{QStringLiteral("Yes")}, {}}})));
    EXPECT_FALSE(ask.response(answers({{{QStringLiteral("Red")}, {}}, {{}, {}}, {{QStringLiteral("Yes")}, {}}})));
    EXPECT_FALSE(ask.response(answers({{{QStringLiteral("Red")}, {}}})));
    EXPECT_FALSE(ask.response(Choice::allow()));
}

} // namespace
} // namespace pomarel
