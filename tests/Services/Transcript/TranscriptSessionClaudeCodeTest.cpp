/*
 * Runs the real command line program against a scripted model server and reads the transcript it
 * writes. The test submits a prompt, allows the command in its dialog, and finds the transcript
 * through the session file named after the process. latest() must then give the finished first
 * exchange, and poll() on the same session only what follows it. The order matters: latest() sets
 * the point from which the polls go on.
 */
#include "Services/Agents/ClaudeSessionReader.h"
#include "Services/Transcript/TranscriptLocator.h"
#include "Services/Transcript/TranscriptSession.h"

#include "Platform/ForeignFile.h"
#include "Support/ClaudeCodeAgent.h"
#include "Support/RelayRecordPrint.h"
#include "Support/TempHome.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <iostream>

using namespace pomarel;
using namespace std::chrono_literals;
using test::ClaudeCodeAgent::waitFor;
using Entry = RelayMessage::Entry;

namespace {

// The uuid of the transcript line an entry was made from.
QString uuidOfLine(const QString& path, const Entry& entry)
{
    // An entry leads back to the byte offset of its line, so one seek finds it. A failure gives an
    // empty string, which then cannot match the id of an entry.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(qint64(TranscriptSession::lineOf(entry))))
        return {};
    const auto line = JSONValue::parse(file.readLine().trimmed());
    return line ? line->stringMember(u"uuid").value_or(QString()) : QString();
}

void print(const char* title, const QList<Entry>& entries)
{
    std::cout << title << ":\n";
    // An entry that cannot be encoded is printed as such and does not stop the listing.
    for (const Entry& entry : entries)
        std::cout << "  " << RelayMessage::encodedRecord(entry).value_or("(unwritable)").toStdString() << "\n";
}

// Looks in the summary too, because a tool entry shows its command there. The pointer leads into
// the list that was passed in and is good only until that list changes.
const Entry* find(const QList<Entry>& entries, const QString& kind, const QString& text)
{
    for (const Entry& entry : entries) {
        if (entry.kind == kind && (entry.text == text || entry.summary == text))
            return &entry;
    }
    return nullptr;
}

} // namespace

// The real CLI, offline in a private home and tmux pane: its transcript of a
// prompt, a Bash command allowed in its dialog, an answer and a second
// prompt reads as the entries the phone shows.
TEST(TranscriptSessionClaudeCodeTest, ARealTranscriptReadsAsEntries)
{
    const test::ClaudeCodeAgent::ForTest installed = test::ClaudeCodeAgent::installForTest();
    if (installed.program.isEmpty())
        GTEST_SKIP() << installed.skipReason;
    test::TempHome home;
    const QString work = home.file("work");
    ASSERT_TRUE(QDir().mkpath(work));
    // touch prints nothing, so the echoed word is the whole output expected of the tool entry.
    const QString command = QStringLiteral("touch checked && echo pomarel-acceptance");
    const QString firstAnswer = QStringLiteral("The command printed pomarel-acceptance.");
    const QString secondAnswer = QStringLiteral("Nothing else to do here.");
    // One reply for each request to the model, in this order: the command, the answer once its
    // result is in, and the answer to the second prompt.
    const auto server = test::ClaudeCodeModelServer::scripted(JSONValue::Array {
        JSONValue::Object {{"bash", command}},
        JSONValue::Object {{"text", firstAnswer}},
        JSONValue::Object {{"text", secondAnswer}},
    });
    ASSERT_TRUE(server->port()) << server->errors().toStdString();
    test::ClaudeCodeSession claude(installed.program, home.path(), work, server->baseURL());
    ASSERT_TRUE(claude.pid() && claude.waitUntilReady(25s)) << claude.screen().toStdString();

    const QString prompt = QStringLiteral("Check the build, then tell me: does it \"work\"?");
    claude.submit(prompt);
    ASSERT_TRUE(waitFor([&] { return claude.screen().contains(QStringLiteral("Do you want to proceed?")); }, 45s))
        << claude.screen().toStdString();
    // The dialog takes keys once it has settled; a key that came too early
    // is pressed again.
    const auto dialogGone = [&] { return !claude.screen().contains(QStringLiteral("Do you want to proceed?")); };
    bool answered = false;
    for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
        // The condition never holds, so this is a plain pause of half a second before each key.
        waitFor([] { return false; }, 500ms);
        claude.press(QStringLiteral("1"));
        answered = waitFor(dialogGone, 5s);
    }
    ASSERT_TRUE(answered) << claude.screen().toStdString();

    // The transcript of the session the CLI names in its session file.
    QString path;
    // The session file may not exist yet or may not parse, and the transcript may come later
    // still. Each of these leaves the path empty and leads to another try.
    ASSERT_TRUE(waitFor(
        [&] {
            const auto bytes = ForeignFile::readRegularFile(
                home.file(QStringLiteral(".claude/sessions/%1.json").arg(*claude.pid())), ClaudeSessionReader::maxFileBytes);
            const auto session = bytes ? ClaudeSessionReader::parse(*bytes) : std::nullopt;
            const auto found = session
                ? TranscriptLocator::url(session->sessionId, home.file(".claude/projects"))
                : std::nullopt;
            path = found.value_or(QString());
            return !path.isEmpty();
        },
        45s));
    TranscriptSession session(path);
    QList<Entry> entries;
    ASSERT_TRUE(waitFor(
        [&] {
            // A new session for each look, so that the one above stays untouched until its single
            // latest() below.
            entries = TranscriptSession(path).latest().entries;
            return find(entries, "assistant", firstAnswer) != nullptr;
        },
        45s))
        << claude.screen().toStdString();
    // Replaces the list, so the pointers into it are taken only afterwards.
    entries = session.latest().entries;
    print("latest", entries);

    const Entry* user = find(entries, "user", prompt);
    const Entry* tool = find(entries, "tool", command);
    const Entry* answer = find(entries, "assistant", firstAnswer);
    ASSERT_TRUE(user && tool && answer);
    EXPECT_EQ(tool->name, "Bash");
    // The first match is already finished: latest() gives the call in its revised state, not a
    // running entry followed by its revision.
    EXPECT_EQ(tool->status, "ok");
    EXPECT_EQ(tool->output, "pomarel-acceptance");
    EXPECT_TRUE(tool->rev); // revised by its result
    EXPECT_LT(user->seq, tool->seq);
    EXPECT_LT(tool->seq, answer->seq);
    // Equal neighbours are allowed, since the parts of a long text share one seq.
    for (qsizetype i = 1; i < entries.size(); ++i)
        EXPECT_LE(entries[i - 1].seq, entries[i].seq);
    // The last two digits of a seq are the block index, which is also the end of the id. The tool
    // entry is left out because it carries the id of its call.
    for (const Entry* made : {user, answer})
        EXPECT_EQ(made->id, uuidOfLine(path, *made) + ":" + QString::number(made->seq % 100));
    EXPECT_TRUE(tool->id.startsWith(u"toolu_script_"));

    // The second prompt and its answer come through polls, once each.
    EXPECT_TRUE(waitFor([&] { return claude.waitUntilReady(1s); }, 30s));
    const QString second = QStringLiteral("Anything else?");
    claude.submit(second);
    QList<Entry> later;
    ASSERT_TRUE(waitFor(
        [&] {
            const auto update = session.poll();
            // The transcript only grows here, so no poll may tell the reader to start over.
            EXPECT_NE(update.kind, TranscriptSession::Update::Kind::reset);
            // Entries are collected over all polls, because the prompt and its answer can arrive
            // in different ones.
            later += update.entries;
            return find(later, "assistant", secondAnswer) != nullptr;
        },
        45s))
        << claude.screen().toStdString();
    // Returning false keeps the polls going for the full time, so a late repeat would still be
    // counted.
    waitFor([&] { later += session.poll().entries; return false; }, 1500ms); // nothing more of these
    print("polled", later);
    int prompts = 0;
    int answers = 0;
    for (const Entry& entry : later) {
        // The comparison is worked out first and adds 1 or 0.
        prompts += entry.kind == u"user" && entry.text == second;
        answers += entry.kind == u"assistant" && entry.text == secondAnswer;
        // This answer was part of latest(), so a poll must not bring it again.
        EXPECT_FALSE(entry.kind == u"assistant" && entry.text == firstAnswer);
    }
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(answers, 1);
}
