/*
 * Drives TranscriptSession against real JSONL files on disk: the newest page, older pages,
 * catching up from a known entry, polling for growth and the list of working subagents. The
 * helpers build single JSON lines, and the Transcript fixture appends them and reports byte
 * offsets, because the session names places in the file by offset. In the polling cases a session
 * first takes a page, which fixes its position, then the file changes and poll() tells what came
 * after that position. The last case sends the same calls through TranscriptSessionActor, whose
 * answers arrive through the event loop.
 */
#include "Services/Transcript/TranscriptSession.h"
#include "Services/Transcript/TranscriptSessionActor.h"

#include "Platform/BackgroundTask.h"
#include "Support/HostileFiles.h"
#include "Support/RelayRecordPrint.h"
#include "Support/TempHome.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QObject>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pomarel;
using Entry = RelayMessage::Entry;
using Kind = TranscriptSession::Update::Kind;

namespace {

// One user line that makes an entry. With i = 3 it has uuid u3 and text m3; a positive textBytes
// swaps the text for that many letters a, while the uuid still tells the lines apart. The line
// feed belongs to the line, so its size is also the distance to the next line's offset.
QByteArray userLine(int i, qsizetype textBytes = 0)
{
    const QByteArray text = textBytes > 0 ? QByteArray(textBytes, 'a') : "m" + QByteArray::number(i);
    return R"({"type":"user","uuid":"u)" + QByteArray::number(i) + R"(","message":{"content":")" + text + "\"}}\n";
}

// A complete, valid line that makes no entry. It takes up lines and bytes, so a test can push
// entries apart without changing what a page shows.
QByteArray quietLine()
{
    return R"({"type":"progress","data":{}})"
           "\n";
}

// The id goes in twice: after a c as the line's uuid, and bare as the tool_use id that
// toolResult() must repeat to be matched with this call. The input is spliced in as raw JSON, so
// it has to be a whole JSON value.
QByteArray toolCall(const char* id, const char* name = "Bash", const char* input = R"({"command":"ls"})")
{
    return QByteArray(R"({"type":"assistant","uuid":"c)") + id + R"(","message":{"content":[{"type":"tool_use","id":")" + id
        + R"(","name":")" + name + R"(","input":)" + input + "}]}}\n";
}

// Answers the toolCall() with the same id. The text is put between quotes without escaping, so it
// must hold no quote or backslash.
QByteArray toolResult(const char* id, const char* text = "done")
{
    return QByteArray(R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":")") + id
        + R"(","content":")" + text + "\"}]}}\n";
}

// A transcript in a private folder, written and grown by the test.
class Transcript {
public:
    // The file exists from the start, with no bytes in it, so the first append begins at offset 0.
    Transcript()
        : m_path(m_home.file("projects/p/0b4e3c2a-1111-2222-3333-444455556666.jsonl"))
    {
        m_home.write("projects/p/0b4e3c2a-1111-2222-3333-444455556666.jsonl", {});
    }
    const QString& path() const { return m_path; }
    // The subagent folder is named like the transcript without its ending: chopped(6) takes off
    // ".jsonl".
    QString subagents() const { return m_path.chopped(6) + "/subagents"; }
    const test::TempHome& home() const { return m_home; }
    // Appends `bytes`; the offset they start at.
    quint64 append(const QByteArray& bytes) const
    {
        // Opened anew for each call and closed on return, so the bytes have left QFile's buffer
        // before the test polls. Append mode also creates the file when a test has removed it.
        QFile file(m_path);
        EXPECT_TRUE(file.open(QIODevice::Append));
        // Taken before the write: the old end of the file is where the new bytes start.
        const quint64 at = quint64(file.size());
        file.write(bytes);
        return at;
    }
    quint64 size() const { return quint64(QFileInfo(m_path).size()); }

private:
    // Must stay declared before m_path, whose initializer asks it for the file's full path;
    // members are initialized in the order of their declaration.
    test::TempHome m_home;
    QString m_path;
};

// Reduces entries to their texts for comparison. An entry without text shows its id instead, so it
// still counts in the list and cannot go unnoticed.
QStringList texts(const QList<Entry>& entries)
{
    QStringList made;
    for (const Entry& entry : entries)
        made.append(entry.text.value_or(entry.id));
    return made;
}

// The texts that userLine(from) up to userLine(to - 1) make; `to` itself is left out.
QStringList numbered(int from, int to)
{
    QStringList made;
    for (int i = from; i < to; ++i)
        made.append("m" + QString::number(i));
    return made;
}

} // namespace

TEST(TranscriptSessionTest, NewestPageAndItsAttempts)
{
    {
        Transcript small;
        for (int i = 0; i < 10; ++i)
            small.append(userLine(i));
        TranscriptSession session(small.path());
        const auto page = session.latest();
        EXPECT_EQ(texts(page.entries), numbered(0, 10));
        EXPECT_EQ(page.older, std::nullopt);
        EXPECT_EQ(session.sent(), small.size());
        EXPECT_EQ(page.entries[3].seq, qint64(userLine(0).size()) * 3 * 100);
    }
    {
        // Lines that make no entry: four attempts of 304, 544, 1,024 and
        // 1,984 lines, then the page stops growing. The last attempt shows
        // line 1,080 (of 3,000); line 1,079 only primes the normalizer.
        Transcript quiet;
        // Both entries sit at the edge of the last attempt: 1,984 lines are 1,920 shown and 64 for
        // context, and 3,000 - 1,920 = 1,080. An edge that is off by one line would show m1079 as
        // well, or nothing.
        quint64 shownAt = 0;
        for (int i = 0; i < 3000; ++i) {
            const quint64 at = quiet.append(i == 1079 || i == 1080 ? userLine(i) : quietLine());
            if (i == 1080)
                shownAt = at;
        }
        TranscriptSession session(quiet.path());
        const auto page = session.latest();
        EXPECT_EQ(texts(page.entries), QStringList {"m1080"});
        EXPECT_EQ(page.older, shownAt);
    }
    {
        // Enough entries after one attempt: 240 lines shown, 64 before them
        // read for context only.
        Transcript busy;
        // 500 - 240 = 260 is the first line shown. The page must name that line's offset as the
        // place where the older page ends, not the start of the context lines read before it.
        quint64 olderAt = 0;
        for (int i = 0; i < 500; ++i) {
            const quint64 at = busy.append(userLine(i));
            if (i == 260)
                olderAt = at;
        }
        TranscriptSession session(busy.path());
        const auto page = session.latest();
        EXPECT_EQ(texts(page.entries), numbered(260, 500));
        EXPECT_EQ(page.older, olderAt);
    }
}

TEST(TranscriptSessionTest, PagesKeepWithinTheirSizeAndTileTheFile)
{
    Transcript big;
    QList<quint64> starts;
    for (int i = 0; i < 30; ++i)
        starts.append(big.append(userLine(i, 5000)));
    TranscriptSession session(big.path());
    // Each text of 5,000 bytes stays under the 6,000 bytes of one piece, so a line makes exactly
    // one entry here and entries can be counted as lines.
    auto page = session.latest();
    // The newest lines whose entries fit; one more line would not.
    const qsizetype first = starts.indexOf(page.older.value_or(0));
    ASSERT_GT(first, 10);
    ASSERT_EQ(page.entries.size(), 30 - first);
    EXPECT_EQ(page.entries.first().id, QStringLiteral("u%1:0").arg(first));
    EXPECT_LE(TranscriptSession::size(page.entries), TranscriptSession::pageBytes);
    // The page that ends where the newest one starts. Its last entry is the line that was left
    // out, so adding its size must go over the budget; this shows that the page was not cut too
    // early.
    const QList<Entry> before = TranscriptSession(big.path()).page(starts[first]).entries;
    ASSERT_FALSE(before.isEmpty());
    EXPECT_GT(TranscriptSession::size(page.entries) + TranscriptSession::size({before.last()}),
        TranscriptSession::pageBytes);

    // A line whose entries alone exceed the budget is shown whole.
    Transcript one;
    one.append(userLine(0));
    one.append(userLine(1, 200000));
    const auto whole = TranscriptSession(one.path()).latest();
    EXPECT_EQ(whole.entries.size(), 34); // 200,000 bytes in pieces of 6,000
    EXPECT_GT(TranscriptSession::size(whole.entries), 200000);
    // The small line before it stays out although it is tiny, because the budget is already spent.
    EXPECT_EQ(whole.older, quint64(userLine(0).size()));

    // Older pages, each asked for before the last, tile the transcript.
    Transcript many;
    for (int i = 0; i < 2000; ++i)
        many.append(i % 7 == 3 ? quietLine() : userLine(i));
    TranscriptSession reader(many.path());
    page = reader.latest();
    // sent() is the offset just after the last line read, so the page before it is the newest page
    // again.
    EXPECT_EQ(reader.page(reader.sent()).entries, page.entries);
    QList<Entry> all = page.entries;
    int pages = 1;
    // A page without `older` reaches the start of the file. Each older page goes in front, so
    // `all` ends up in file order, and a line shown twice or lost between two pages would break
    // the comparison below.
    while (page.older) {
        page = reader.page(*page.older);
        all = page.entries + all;
        ++pages;
    }
    EXPECT_GT(pages, 5);
    QStringList expected;
    for (int i = 0; i < 2000; ++i) {
        if (i % 7 != 3)
            expected.append("m" + QString::number(i));
    }
    EXPECT_EQ(texts(all), expected);
    // Offsets that are not line starts, or beyond the end, give nothing.
    EXPECT_EQ(reader.page(5), TranscriptSession::Page {});
    EXPECT_EQ(reader.page(many.size() + 100), TranscriptSession::Page {});
}

TEST(TranscriptSessionTest, OlderPagesLookAheadForResults)
{
    // Asks for the page that ends right after a tool call and nine user lines, while the call's
    // result stands `distance` lines further on, outside the page. Returns the status of the call,
    // which is the first of the ten entries. EXPECT is used because an ASSERT cannot return from a
    // lambda that has a value to give back.
    const auto pageWithResultAfter = [](int distance, bool background) {
        Transcript transcript;
        transcript.append(toolCall("T1"));
        for (int i = 1; i < 10; ++i)
            transcript.append(userLine(i));
        const quint64 before = transcript.size();
        // One quiet line fewer than `distance`, so the result itself is line number `distance`
        // after the page's end.
        for (int i = 1; i < distance; ++i)
            transcript.append(quietLine());
        if (background) {
            transcript.append(toolResult("T1", "Command running in background with ID: task0001"));
            for (int i = 0; i < 100; ++i)
                transcript.append(quietLine());
            transcript.append(R"({"type":"user","message":{"content":"<task-notification><task-id>task0001</task-id><status>completed</status><summary>ok</summary></task-notification>"}})"
                              "\n");
        } else {
            transcript.append(toolResult("T1"));
        }
        transcript.append(userLine(99));
        TranscriptSession session(transcript.path());
        const auto page = session.page(before);
        EXPECT_EQ(page.entries.size(), 10);
        return page.entries.value(0).status.value_or(QString());
    };
    EXPECT_EQ(pageWithResultAfter(150, false), "ok");
    EXPECT_EQ(pageWithResultAfter(250, false), "running");
    EXPECT_EQ(pageWithResultAfter(150, true), "ok"); // its notification comes later still
}

TEST(TranscriptSessionTest, CatchingUpFromAnEntryThePhoneHolds)
{
    Transcript transcript;
    for (int i = 0; i < 5; ++i)
        transcript.append(userLine(i));
    TranscriptSession first(transcript.path());
    // The seq of m4, the last line there is at this moment.
    const qint64 last = first.latest().entries.last().seq;
    for (int i = 5; i < 8; ++i)
        transcript.append(userLine(i));

    // A new session knows nothing of the first one; the seq alone tells it where to go on. m4
    // comes again along with m5 to m7, and the position then stands at the end of the file, so the
    // next poll finds nothing.
    TranscriptSession session(transcript.path());
    EXPECT_EQ(texts(session.added(last).value()), numbered(4, 8)); // the known line again
    EXPECT_EQ(session.sent(), transcript.size());
    EXPECT_EQ(session.poll().kind, Kind::unchanged);
    // A seq below zero starts at the beginning of the file. One that points at the end, or two
    // bytes into a line as last + 200 does, matches no line start and gives no value.
    EXPECT_EQ(texts(TranscriptSession(transcript.path()).added(-5).value()), numbered(0, 8));
    EXPECT_FALSE(TranscriptSession(transcript.path()).added(qint64(transcript.size()) * 100));
    EXPECT_FALSE(TranscriptSession(transcript.path()).added(last + 200)); // inside a line

    // The same seq worked above with only a few lines after it. With a gap this long the session
    // gives no value instead of a partial list, and the caller can tell that from an empty one.
    for (int i = 8; i < 409; ++i)
        transcript.append(userLine(i));
    EXPECT_FALSE(TranscriptSession(transcript.path()).added(last)); // 402 lines
}

TEST(TranscriptSessionTest, PollingFollowsTheFileUntilItIsReplaced)
{
    Transcript transcript;
    for (int i = 0; i < 3; ++i)
        transcript.append(userLine(i));
    TranscriptSession session(transcript.path());
    // Called for its effect: it puts the session's position at the end of the file, and the polls
    // below report what comes after it.
    session.latest();
    EXPECT_EQ(session.poll().kind, Kind::unchanged);

    transcript.append(userLine(3));
    auto update = session.poll();
    EXPECT_EQ(update.kind, Kind::entries);
    EXPECT_EQ(texts(update.entries), QStringList {"m3"});
    EXPECT_EQ(session.poll().kind, Kind::unchanged);

    // A half-written line waits for its line feed.
    const QByteArray line = userLine(4);
    transcript.append(line.left(20));
    EXPECT_EQ(session.poll().kind, Kind::unchanged);
    transcript.append(line.mid(20));
    EXPECT_EQ(texts(session.poll().entries), QStringList {"m4"});

    // Rewritten in place, at least as long: not noticed, and the fragment at
    // the old position makes nothing.
    {
        QFile file(transcript.path());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The z's and their line feed fill exactly the old length, so the session's position falls
        // on the first byte after them. There stands userLine(5) without its first three
        // characters, which is not valid JSON. The file only grew and is still the same file, so
        // nothing tells the session to reset.
        const QByteArray bytes = file.readAll();
        file.seek(0);
        file.write(QByteArray(bytes.size() - 1, 'z') + "\n" + userLine(5).mid(3));
    }
    EXPECT_EQ(session.poll().kind, Kind::unchanged);
    transcript.append(userLine(6));
    EXPECT_EQ(texts(session.poll().entries), QStringList {"m6"});

    // Replaced by a longer file, cut shorter, removed: start afresh.
    const auto resetBy = [&](const std::function<void()>& change) {
        TranscriptSession fresh(transcript.path());
        fresh.latest();
        change();
        return fresh.poll().kind;
    };
    EXPECT_EQ(resetBy([&] {
        // The new file is longer than the old one, so its size alone cannot give the change away.
        // The rename puts another file under the same path.
        transcript.home().write("replacement", userLine(7).repeated(200));
        ASSERT_EQ(::rename(QFile::encodeName(transcript.home().file("replacement")).constData(),
                      QFile::encodeName(transcript.path()).constData()),
            0);
    }),
        Kind::reset);
    EXPECT_EQ(resetBy([&] { ASSERT_EQ(::truncate(QFile::encodeName(transcript.path()).constData(), 10), 0); }),
        Kind::reset);
    EXPECT_EQ(resetBy([&] { QFile::remove(transcript.path()); }), Kind::reset);

    // A transcript that appears after the page was made is read from its start.
    TranscriptSession early(transcript.path());
    EXPECT_TRUE(early.latest().entries.isEmpty());
    EXPECT_EQ(early.poll().kind, Kind::unchanged);
    // Creates the file again, as the removal above left none.
    transcript.append(userLine(9));
    EXPECT_EQ(texts(early.poll().entries), QStringList {"m9"});
}

TEST(TranscriptSessionTest, ALineOf32MiBIsPassedOver)
{
    Transcript transcript;
    transcript.append(userLine(0));
    TranscriptSession session(transcript.path());
    session.latest();
    const QByteArray head = R"({"type":"user","message":{"content":")";
    // 20 MiB is still below the cap; the 14 MiB that follow make it 34 MiB.
    transcript.append(head + QByteArray(20 * 1024 * 1024, 'x'));
    EXPECT_EQ(session.poll().kind, Kind::unchanged);
    transcript.append(QByteArray(14 * 1024 * 1024, 'x')); // now beyond the cap, still unfinished
    EXPECT_EQ(session.poll().kind, Kind::unchanged);
    // While the oversized line goes on growing the position holds still. It moves only when the
    // line feed arrives, and then past the whole line, so that m1 is read as a line of its own.
    const quint64 waiting = session.sent();
    transcript.append(QByteArray(1024, 'x'));
    EXPECT_EQ(session.poll().kind, Kind::unchanged);
    EXPECT_EQ(session.sent(), waiting);
    transcript.append("\"}}\n" + userLine(1));
    const auto update = session.poll();
    EXPECT_EQ(texts(update.entries), QStringList {"m1"});
    EXPECT_EQ(session.sent(), transcript.size());
    transcript.append(userLine(2));
    EXPECT_EQ(texts(session.poll().entries), QStringList {"m2"});
}

TEST(TranscriptSessionTest, AnUnfinishedLastLineIsNotReadAgainOnEveryPoll)
{
    Transcript transcript;
    transcript.append(userLine(0));
    TranscriptSession session(transcript.path());
    session.latest();
    const QByteArray line = userLine(1, 4 * 1024 * 1024);
    // The four bytes taken off are the quote, two braces and the line feed. The text can therefore
    // go on growing, and the same bytes finish it later.
    transcript.append(line.chopped(4)); // without its closing "}} and line feed
    EXPECT_EQ(session.poll().kind, Kind::unchanged);
    // Counted from here, after the poll that had to read the 4 MiB once. What follows may cost
    // only the new bytes and small change.
    const qint64 before = test::bytesRead();
    for (int poll = 0; poll < 10; ++poll)
        EXPECT_EQ(session.poll().kind, Kind::unchanged);
    transcript.append("x"); // still growing, still unfinished
    EXPECT_EQ(session.poll().kind, Kind::unchanged);
    // Ten polls of a 4 MiB line cost 40 MiB when each reads it again.
    EXPECT_LT(test::bytesRead() - before, 1024 * 1024);
    transcript.append("\"}}\n" + userLine(2));
    const auto update = session.poll();
    ASSERT_GE(update.entries.size(), 2); // the long text comes in pieces
    EXPECT_EQ(texts(update.entries).last(), QStringLiteral("m2"));
    EXPECT_EQ(session.sent(), transcript.size());
}

TEST(TranscriptSessionTest, AHostileTranscriptIsReadInBoundedTimeAndMemory)
{
    for (const test::Hostile kind : test::allHostile()) {
        SCOPED_TRACE(test::hostileName(kind));
        Transcript transcript;
        test::makeHostile(transcript.path(), kind);
        // Taken after the file is made, so that only the session's own reading counts against the
        // limit.
        const qint64 before = test::bytesRead();
        ASSERT_TRUE(test::returnsInTime(
            [&] {
                // One page and ten polls by one session: the limit below is for all of them
                // together, so reading a huge file afresh at each poll would go over it.
                TranscriptSession session(transcript.path());
                session.latest();
                for (int poll = 0; poll < 10; ++poll)
                    session.poll();
            },
            transcript.path()));
        EXPECT_LT(test::bytesRead() - before, 128 * 1024 * 1024);
    }
}

TEST(TranscriptSessionTest, WorkingSubagentsAreToldOnce)
{
    Transcript transcript;
    // Thirteen calls, one more than working() tells at a time. Each has a meta file that ties the
    // subagent to its call by toolUseId, and a log that ends in a tool call, so the subagent
    // counts as working. Two digits in the names make their alphabetical order the same as their
    // number order.
    for (int i = 0; i < 13; ++i) {
        const QByteArray id = "task" + QByteArray::number(i);
        transcript.append(toolCall(id.constData(), "Task", R"({"description":"Look around","subagent_type":"Explore"})"));
        const QString name = QStringLiteral("agent-s%1").arg(i, 2, 10, QLatin1Char('0'));
        transcript.home().write("projects/p/0b4e3c2a-1111-2222-3333-444455556666/subagents/" + name + ".meta.json",
            R"({"toolUseId":")" + id + R"(","description":"Slice )" + QByteArray::number(i) + "\""
                + (i == 0 ? "" : R"(,"agentType":"Explore")") + "}");
        transcript.home().write("projects/p/0b4e3c2a-1111-2222-3333-444455556666/subagents/" + name + ".jsonl",
            R"({"type":"assistant","message":{"stop_reason":"tool_use","content":[{"type":"tool_use","id":"x","name":"Bash","input":{"command":"ls )"
                + QByteArray::number(i) + R"("}}]}})"
                                         "\n");
    }
    TranscriptSession session(transcript.path());
    const auto page = session.latest();
    ASSERT_EQ(page.entries.size(), 13);
    EXPECT_EQ(page.entries[0].activity, "Bash · ls 0");
    // The entry takes its name from the call's own subagent_type. The first meta file has no
    // agentType, so working() below falls back to "Agent" for the same subagent.
    EXPECT_EQ(page.entries[0].name, "Explore");

    const auto told = session.working();
    ASSERT_TRUE(told);
    ASSERT_EQ(told->size(), 12);
    EXPECT_EQ(told->at(0), (RelayMessage::Subagent {"task0", "Agent", QStringLiteral("Slice 0"), QStringLiteral("Bash · ls 0")}));
    EXPECT_EQ(told->at(11).id, "task11");
    // working() gives a value only when the list differs from the one told last; no value means no
    // change, not an empty list.
    EXPECT_FALSE(session.working());

    // The first ends its turn: the thirteenth is told once the folder is
    // looked at again (at most once a second).
    QFile first(transcript.subagents() + "/agent-s00.jsonl");
    ASSERT_TRUE(first.open(QIODevice::Append));
    first.write(R"({"type":"assistant","message":{"stop_reason":"end_turn","content":[{"type":"text","text":"Found it."}]}})"
                "\n");
    first.close();
    std::optional<QList<RelayMessage::Subagent>> next;
    const QDeadlineTimer deadline(20000);
    // Goes round because the folder is not looked at on each poll. The wait is short, so the test
    // ends soon after the list changes; the 20 seconds only bound a failure.
    while (!next && !deadline.hasExpired()) {
        session.poll();
        next = session.working();
        if (!next)
            QTest::qWait(50);
    }
    ASSERT_TRUE(next);
    ASSERT_EQ(next->size(), 12);
    EXPECT_EQ(next->first().id, "task1");
    EXPECT_EQ(next->last().id, "task12");

    // All results in: the empty list once, then nothing.
    for (int i = 0; i < 13; ++i)
        transcript.append(toolResult(("task" + QByteArray::number(i)).constData()));
    session.poll();
    for (int i = 1; i < 13; ++i) {
        QFile file(transcript.subagents() + QStringLiteral("/agent-s%1.jsonl").arg(i, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(R"({"type":"assistant","message":{"stop_reason":"end_turn","content":[]}})"
                   "\n");
    }
    // Without this the loop would end at once on the list told before. working() is not asked
    // between the results and the last ended log, so the first new value must already be the empty
    // list.
    next.reset();
    const QDeadlineTimer again(20000);
    while (!next && !again.hasExpired()) {
        session.poll();
        next = session.working();
        if (!next)
            QTest::qWait(50);
    }
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->isEmpty());
    EXPECT_FALSE(session.working());
}

TEST(TranscriptSessionTest, TheActorAnswersOnTheMainThreadInOrder)
{
    Transcript transcript;
    for (int i = 0; i < 3; ++i)
        transcript.append(userLine(i));
    QObject owner;
    TranscriptSessionActor actor(transcript.path());
    QStringList seen;
    // The callback runs only when the event loop turns, which QTRY_COMPARE_WITH_TIMEOUT does while
    // it waits. `owner` is the receiver that the callback is tied to.
    whenFinished(actor.latest(), &owner, [&](const TranscriptSession::Page& page) { seen += texts(page.entries); });
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 3, 20000);
    transcript.append(userLine(3));
    // Calls queue and answer in order.
    whenFinished(actor.poll(), &owner, [&](const TranscriptSession::Update& update) { seen += texts(update.entries); });
    whenFinished(actor.poll(), &owner, [&](const TranscriptSession::Update& update) {
        seen.append(update.kind == Kind::unchanged ? "unchanged" : "changed");
    });
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 5, 20000);
    EXPECT_EQ(seen, (QStringList {"m0", "m1", "m2", "m3", "unchanged"}));
}
