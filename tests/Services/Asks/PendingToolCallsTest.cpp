/*
 * Checks how the one unanswered tool call is found in transcript lines, in a transcript on disk,
 * in a plan named on the terminal screen and in an Orca state. The helpers build one-line JSON
 * records, which the first tests pass directly as a list and later ones write into a temporary
 * folder. The lookup by path keeps its cache and its parse count in static state that outlives a
 * test, so the tests that look up a transcript call forget first. Plan files and session ids are
 * tested at their limits, since both end up as paths.
 */
#include "Services/Asks/PendingToolCalls.h"

#include "Services/Transcript/TranscriptFile.h"
#include "Services/Transcript/TranscriptLocator.h"
#include "Support/HostileFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pomarel;

namespace {

// The extra text lands between the type and the message, so it must be whole JSON members with a
// trailing comma, such as "isSidechain":true, as used below. Nothing is escaped, so id and name
// must need no escaping.
QByteArray use(const char* id, const char* name = "Bash", const char* extra = "")
{
    return QByteArray(R"({"type":"assistant",)") + extra
        + QByteArray(R"("message":{"content":[{"type":"tool_use","id":")") + id + R"(","name":")" + name
        + R"(","input":{"command":"ls"}}]}})";
}

// Answers the call whose id it is given: the link between the two records is tool_use_id here and
// id in the record from use().
QByteArray result(const char* id, const char* extra = "")
{
    return QByteArray(R"({"type":"user",)") + extra + R"("message":{"content":[{"type":"tool_result","tool_use_id":")"
        + id + R"(","content":"ok"}]}})";
}

// A prompt has a plain string as content where a tool result has an array. Coming after a call, it
// ends the wait for that call's result.
const QByteArray prompt = R"({"type":"user","message":{"content":"go on"}})";
// Has the shape of a prompt, but isMeta keeps it from ending a pending call.
const QByteArray metaPrompt = R"({"type":"user","isMeta":true,"message":{"content":"<reminder>"}})";

// Gives no id both when nothing is pending and when several calls are, so a test that expects
// nothing has to make clear by its lines which of the two it means.
std::optional<QString> pendingId(const QList<QByteArray>& lines)
{
    const auto call = PendingToolCalls::pending(lines);
    return call ? std::optional(call->id) : std::nullopt;
}

// Comparing the byte count catches a short write. The file is closed when the function returns, so
// the next read sees all the bytes.
bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Grows the file in place, so its identity stays the same and only its size and time change.
bool append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

} // namespace

TEST(PendingToolCallsTest, OnlyTheOneUnansweredCallIsPending)
{
    EXPECT_EQ(pendingId({use("a")}), "a");
    // With two calls open there is no telling which one is being asked about, so neither is given.
    // Once a is answered, as in the next check, b is the only one left.
    EXPECT_FALSE(pendingId({use("a"), use("b")}));
    EXPECT_EQ(pendingId({use("a"), use("b"), result("a")}), "b");
    EXPECT_FALSE(pendingId({use("a"), result("a")}));
    // A result for an unknown id answers nothing.
    EXPECT_EQ(pendingId({use("a"), result("zzz")}), "a");
    EXPECT_FALSE(pendingId({use("a"), prompt}));
    EXPECT_EQ(pendingId({use("a"), metaPrompt}), "a");
    // Sidechain records count neither as calls nor as results. Were b counted, two calls would be
    // open and there would be no id; were the result below counted, a would be answered.
    EXPECT_EQ(pendingId({use("a"), use("b", "Bash", R"("isSidechain":true,)")}), "a");
    EXPECT_EQ(pendingId({use("a"), result("a", R"("isSidechain":true,)")}), "a");
    // Broken JSON, a record of another type and JSON that is not an object are each passed over
    // without ending the search.
    EXPECT_EQ(pendingId({use("a"), "not json", R"({"type":"system"})", "[]"}), "a");

    const auto call = PendingToolCalls::pending({use("a", "Edit")});
    ASSERT_TRUE(call);
    EXPECT_EQ(call->toolName, "Edit");
    // The input is compared as a parsed value, not as text.
    EXPECT_EQ(call->input, *JSONValue::parse(R"({"command":"ls"})"));
}

TEST(PendingToolCallsTest, LongLinesAreParsedOnlyWithATypeMarker)
{
    // Makes the lines over 9000 bytes long, which is enough to need the marker. The short line at
    // the end has about 80 bytes and is parsed without it.
    const QByteArray padding(9000, 'x');
    // A long tool result with its type marker is read; a long line of another
    // kind is passed over without parsing.
    const QByteArray longResult
        = R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"a","content":")" + padding
        + R"("}]}})";
    EXPECT_FALSE(pendingId({use("a"), longResult}));
    // The space after the outer "type": is valid JSON but breaks the marker. The inner type,
    // written without a space, does not make up for it, so the result goes unread and a stays
    // pending.
    const QByteArray spacedType
        = R"({"type": "user","message":{"content":[{"type":"tool_result","tool_use_id":"a","content":")" + padding
        + R"("}]}})";
    EXPECT_EQ(pendingId({use("a"), spacedType}), "a");
    // The same spacing in a short line does no harm, because short lines are parsed whatever they
    // look like.
    const QByteArray shortSpaced
        = R"({"type": "user","message":{"content":[{"type":"tool_result","tool_use_id":"a"}]}})";
    EXPECT_FALSE(pendingId({use("a"), shortSpaced}));
}

TEST(PendingToolCallsTest, TranscriptLookupIsCachedByFileState)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.jsonl"));
    ASSERT_TRUE(write(path, use("a") + '\n'));
    PendingToolCalls::forget();
    // The count is compared with its value at this point, not with zero, so parses made by earlier
    // tests do not matter.
    const int before = PendingToolCalls::parses();
    EXPECT_EQ(PendingToolCalls::read(path)->id, "a");
    EXPECT_EQ(PendingToolCalls::read(path)->id, "a");
    EXPECT_EQ(PendingToolCalls::parses(), before + 1); // the second lookup parsed nothing

    // A partly written line does not count; once whole, it is read.
    ASSERT_TRUE(append(path, result("a")));
    EXPECT_EQ(PendingToolCalls::read(path)->id, "a");
    ASSERT_TRUE(append(path, "\n"));
    EXPECT_FALSE(PendingToolCalls::read(path));

    // A file put in its place (same size, new identity) is read again.
    const QString other = dir.filePath(QStringLiteral("new.jsonl"));
    QByteArray replaced = use("b") + '\n';
    replaced += QByteArray(QFileInfo(path).size() - replaced.size() - 1, ' ') + '\n';
    ASSERT_EQ(replaced.size(), QFileInfo(path).size());
    ASSERT_TRUE(write(other, replaced));
    // Renaming puts another file under the same path, where write() would only have refilled the
    // old one.
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    EXPECT_EQ(PendingToolCalls::read(path)->id, "b");

    EXPECT_FALSE(PendingToolCalls::read(dir.filePath(QStringLiteral("missing.jsonl"))));
}

TEST(PendingToolCallsTest, OnlyTheLastLinesOfATranscriptAreRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.jsonl"));
    // The lines that follow are meta prompts, which do not end a pending call. Only the limit on
    // how far back the lookup reads can therefore hide this one.
    QByteArray bytes = use("old") + '\n';
    for (int i = 0; i < 130; ++i)
        bytes += metaPrompt + '\n';
    ASSERT_TRUE(write(path, bytes));
    PendingToolCalls::forget();
    EXPECT_FALSE(PendingToolCalls::read(path)); // the call lies 131 lines back

    const TranscriptFile file(path);
    const auto lines = file.lines(file.end(), 3);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.last().data, metaPrompt);
    // The offset is where the line starts: the file size less the line and its newline.
    EXPECT_EQ(lines.last().offset, quint64(bytes.size() - metaPrompt.size() - 1));
    // Asking for more lines than there are gives all of them, here the call and 130 meta prompts.
    EXPECT_EQ(file.lines(file.end(), 500).size(), 131);
}

TEST(PendingToolCallsTest, PlanFilesStayInsideTheirFolder)
{
    QTemporaryDir dir;
    const QString plans = dir.filePath(QStringLiteral("plans"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(plans) && QDir().mkpath(outside));
    ASSERT_TRUE(write(plans + QStringLiteral("/ok.md"), "# Plan\nDo it.\n"));
    ASSERT_TRUE(write(outside + QStringLiteral("/secret.md"), "secret"));
    EXPECT_EQ(PendingToolCalls::planFile(plans + QStringLiteral("/ok.md"), plans), "# Plan\nDo it.\n");

    // The link's own path lies in the folder and ends in .md, so only following it shows that the
    // text is elsewhere.
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret.md"), plans + QStringLiteral("/link.md")));
    EXPECT_FALSE(PendingToolCalls::planFile(plans + QStringLiteral("/link.md"), plans));
    // Here the last part is a regular file and a folder on the way is the link, so checking the
    // file alone would not be enough.
    ASSERT_TRUE(QFile::link(outside, plans + QStringLiteral("/sub")));
    EXPECT_FALSE(PendingToolCalls::planFile(plans + QStringLiteral("/sub/secret.md"), plans));

    // The limit itself is allowed; the one byte appended below takes the file over it, and then it
    // is refused whole, not cut.
    ASSERT_TRUE(write(plans + QStringLiteral("/big.md"), QByteArray(PendingToolCalls::maxPlanBytes, 'a')));
    EXPECT_TRUE(PendingToolCalls::planFile(plans + QStringLiteral("/big.md"), plans));
    ASSERT_TRUE(append(plans + QStringLiteral("/big.md"), "a"));
    EXPECT_FALSE(PendingToolCalls::planFile(plans + QStringLiteral("/big.md"), plans));

    // A lone 0xE9 byte is not valid UTF-8. The file is refused instead of being shown with a
    // replacement character.
    ASSERT_TRUE(write(plans + QStringLiteral("/latin1.md"), "caf\xe9"));
    EXPECT_FALSE(PendingToolCalls::planFile(plans + QStringLiteral("/latin1.md"), plans));
    // Readable text in the right folder is still refused under this name, unlike ok.md above.
    ASSERT_TRUE(write(plans + QStringLiteral("/notes.txt"), "text"));
    EXPECT_FALSE(PendingToolCalls::planFile(plans + QStringLiteral("/notes.txt"), plans));
    // A FIFO is refused at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(plans + QStringLiteral("/fifo.md")).constData(), 0600), 0);
    EXPECT_FALSE(PendingToolCalls::planFile(plans + QStringLiteral("/fifo.md"), plans));
}

TEST(PendingToolCallsTest, HostilePlanFilesAreRefusedAtOnce)
{
    for (const test::Hostile kind : test::allHostile()) {
        SCOPED_TRACE(test::hostileName(kind));
        QTemporaryDir dir;
        const QString plans = dir.filePath(QStringLiteral("plans"));
        const QString path = plans + QStringLiteral("/plan.md");
        test::makeHostile(path, kind);
        // Starts with a value, so the null expected below can only come from planFile having run
        // and refused.
        std::optional<QString> text = QStringLiteral("unread");
        ASSERT_TRUE(test::returnsInTime([&] { text = PendingToolCalls::planFile(path, plans); }, path));
        EXPECT_EQ(text, std::nullopt);
    }
}

TEST(PendingToolCallsTest, PlanNamedOnScreenIsRebuiltFromItsFile)
{
    const QString dashed(40, QChar(0x254C));
    // The plan's file is named only in the last line, in the home folder's short form.
    const QString screen = dashed + QStringLiteral("\n Plan\n") + dashed
        + QStringLiteral("\n Would you like to proceed?\n \u276F 1. Yes, auto-accept edits\n   2. No, keep planning\n"
                         "     ctrl-g to edit \u00B7 ~/.claude/plans/calm-river.md\n");
    QString asked;
    // The reader is passed in, so no plan file has to exist, and the test can see which path was
    // asked for.
    const auto call = PendingToolCalls::plan(screen, [&](const QString& path) {
        asked = path;
        return std::optional<QString>(QStringLiteral("# Plan"));
    });
    // The path asked for is the full one in the plans folder, not the text with ~ from the screen.
    EXPECT_EQ(asked, PendingToolCalls::plansFolder() + QStringLiteral("/calm-river.md"));
    ASSERT_TRUE(call);
    EXPECT_EQ(call->toolName, "ExitPlanMode");
    EXPECT_TRUE(call->id.startsWith(u"plan:"));
    // The prefix takes 5 characters and the rest of the id 24.
    EXPECT_EQ(call->id.size(), 29);
    EXPECT_EQ(call->input.stringMember(u"plan"), "# Plan");
    EXPECT_EQ(call->input.stringMember(u"planFilePath"), asked);
    // An empty plan gives no call, just as an unreadable one would have nothing to show.
    EXPECT_FALSE(PendingToolCalls::plan(screen, [](const QString&) { return std::optional<QString>(QString()); }));
}

TEST(PendingToolCallsTest, OrcaQuestionsOnly)
{
    OrcaAgentState state;
    state.phase = OrcaAgentState::Phase::waiting;
    state.hookEvent = QStringLiteral("PermissionRequest");
    state.toolName = QStringLiteral("AskUserQuestion");
    state.interactivePrompt = QStringLiteral(R"({"questions":[]})");
    const auto call = PendingToolCalls::fromOrca(state);
    ASSERT_TRUE(call);
    // The same state gives an equal call, id included, so reading a state again does not look like
    // a new question.
    EXPECT_EQ(call, PendingToolCalls::fromOrca(state));
    EXPECT_TRUE(call->id.startsWith(u"orca:"));
    EXPECT_EQ(call->id.size(), 29);
    state.toolName = QStringLiteral("Bash");
    EXPECT_FALSE(PendingToolCalls::fromOrca(state));
    state.toolName = QStringLiteral("AskUserQuestion");
    // Valid JSON, but an array, while a call's input has to be an object.
    state.interactivePrompt = QStringLiteral("[1]");
    EXPECT_FALSE(PendingToolCalls::fromOrca(state));
    EXPECT_FALSE(PendingToolCalls::fromOrca(std::nullopt));
}

// A session id from a session file becomes part of a path only when it looks
// like one.
TEST(PendingToolCallsTest, TranscriptOfASession)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("p1"))));
    const QString id = QStringLiteral("0a1b2c3d-0000-4abc-8def-0123456789AB");
    ASSERT_TRUE(write(dir.filePath(QStringLiteral("p1/") + id + QStringLiteral(".jsonl")), "{}\n"));
    // The result is the canonical path, so the expected one is resolved too, in case the temporary
    // folder is reached through a link.
    EXPECT_EQ(TranscriptLocator::url(id, dir.path()),
        QFileInfo(dir.filePath(QStringLiteral("p1/") + id + QStringLiteral(".jsonl"))).canonicalFilePath());
    // Well formed, but no folder holds a transcript of that name.
    EXPECT_FALSE(TranscriptLocator::url(QStringLiteral("0a1b2c3d-0000-4abc-8def-0123456789aa"), dir.path()));
    // Near misses of a real id: a path in front, a newline or one character too many at the end, a
    // digit in place of the first hyphen, and a g among the hex digits.
    for (const char* bad : {"../p1/0a1b2c3d-0000-4abc-8def-0123456789AB", "a/b", "", "abc-123_x",
             "0a1b2c3d-0000-4abc-8def-0123456789AB\n", "0a1b2c3d-0000-4abc-8def-0123456789ABC",
             "0a1b2c3d00000-4abc-8def-0123456789AB", "0a1b2c3g-0000-4abc-8def-0123456789AB"})
        EXPECT_FALSE(TranscriptLocator::isSessionId(QString::fromUtf8(bad))) << bad;
}
