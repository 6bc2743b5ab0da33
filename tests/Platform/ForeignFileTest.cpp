/*
 * Checks the reading of files that other programs write and that may turn out to be links, FIFOs,
 * devices or endless. The readers take a byte limit and return no value on refusal, which is
 * different from the empty value of an empty file. The line readers also return a position;
 * handing it to the next call goes on from there, so a growing log is followed without rereading
 * it. Where the input is hostile, the tests measure the bytes read as well as the result.
 */
#include "Platform/ForeignFile.h"

#include "Support/AgentFiles.h"
#include "Support/HostileFiles.h"
#include "Support/TempHome.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pomarel;
using pomarel::test::TempHome;

TEST(ForeignFile, ReadsOnlyRegularFilesUpToTheCap)
{
    TempHome home;
    home.write(QStringLiteral("small"), "hello");
    // 64 and 65 bytes lie on either side of the cap used below: a file of exactly the cap is still
    // read, one byte more is refused outright and not cut short.
    home.write(QStringLiteral("exact"), QByteArray(64, 'x'));
    home.write(QStringLiteral("big"), QByteArray(65, 'x'));
    home.write(QStringLiteral("empty"), QByteArray());
    QFile::link(home.file(QStringLiteral("small")), home.file(QStringLiteral("link")));
    test::makeFifo(home.file(QStringLiteral("fifo")));
    QDir(home.path()).mkdir(QStringLiteral("folder"));

    EXPECT_EQ(ForeignFile::readRegularFile(home.file(QStringLiteral("small")), 64), QByteArray("hello"));
    EXPECT_EQ(ForeignFile::readRegularFile(home.file(QStringLiteral("exact")), 64), QByteArray(64, 'x'));
    // This must be a value that holds nothing; a refusal would not compare equal to it.
    EXPECT_EQ(ForeignFile::readRegularFile(home.file(QStringLiteral("empty")), 64), QByteArray());
    // This reader follows links unless it is told to refuse them.
    EXPECT_EQ(ForeignFile::readRegularFile(home.file(QStringLiteral("link")), 64), QByteArray("hello"));
    EXPECT_FALSE(ForeignFile::readRegularFile(home.file(QStringLiteral("big")), 64));
    // A FIFO without a writer must neither block nor be read.
    EXPECT_FALSE(ForeignFile::readRegularFile(home.file(QStringLiteral("fifo")), 64));
    EXPECT_FALSE(ForeignFile::readRegularFile(home.file(QStringLiteral("folder")), 64));
    EXPECT_FALSE(ForeignFile::readRegularFile(home.file(QStringLiteral("missing")), 64));
    // A device that never ends.
    EXPECT_FALSE(ForeignFile::readRegularFile(QStringLiteral("/dev/zero"), 64));

    // The prefix reader takes the start of a larger file instead.
    EXPECT_EQ(ForeignFile::readRegularPrefix(home.file(QStringLiteral("big")), 64), QByteArray(64, 'x'));
    EXPECT_EQ(ForeignFile::readRegularPrefix(home.file(QStringLiteral("link")), 64), QByteArray("hello"));
    EXPECT_FALSE(ForeignFile::readRegularPrefix(home.file(QStringLiteral("fifo")), 64));
    EXPECT_FALSE(ForeignFile::readRegularPrefix(QStringLiteral("/dev/zero"), 64));
}

TEST(ForeignFile, ListsHiddenEntriesAndStampsChanges)
{
    TempHome home;
    const QString dir = home.file(QStringLiteral("d"));
    home.write(QStringLiteral("d/a.json"), "1");
    home.write(QStringLiteral("d/.hidden"), "2");
    QStringList names = ForeignFile::entryNames(dir);
    // A directory lists its entries in no promised order, so they are sorted before comparing.
    names.sort();
    EXPECT_EQ(names, (QStringList {QStringLiteral(".hidden"), QStringLiteral("a.json")}));
    // A folder that does not exist gives an empty list, so callers cannot tell it from an empty
    // folder here.
    EXPECT_TRUE(ForeignFile::entryNames(home.file(QStringLiteral("nowhere"))).isEmpty());

    const QString file = home.file(QStringLiteral("d/a.json"));
    test::setModificationTime(file, 1000);
    const std::optional<ForeignFile::Stamp> first = ForeignFile::stamp(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->modifiedAt, ForeignFile::Time(std::chrono::seconds(1000)));
    EXPECT_EQ(ForeignFile::stamp(file), first);
    // A write within the same clock tick keeps the time; the size still tells.
    home.write(QStringLiteral("d/a.json"), "12");
    // Puts the time back to 1000 seconds, so that it cannot be what tells the stamps apart: the
    // file went from one byte to two.
    test::setModificationTime(file, 1000);
    EXPECT_NE(ForeignFile::stamp(file), first);
    EXPECT_FALSE(ForeignFile::stamp(home.file(QStringLiteral("d/missing"))));
}

TEST(ForeignFile, EveryHostileFileIsPassedOverOrReadWithinItsCap)
{
    TempHome home;
    for (const test::Hostile kind : test::allHostile()) {
        SCOPED_TRACE(test::hostileName(kind));
        const QString path = home.file(QStringLiteral("hostile"));
        test::makeHostile(path, kind);
        const qint64 before = test::bytesRead();
        const auto whole = ForeignFile::readRegularFile(path, 1024 * 1024);
        const auto prefix = ForeignFile::readRegularPrefix(path, 1024);
        const auto lines = ForeignFile::appendedLines(path, {}, 1024 * 1024, 1024 * 1024);
        const auto range = ForeignFile::readRegularRange(path, 4096, 1024);
        // The four calls together must read less than 8 MiB, however large the file claims to be.
        EXPECT_LT(test::bytesRead() - before, 8 * 1024 * 1024);
        // The range begins at 4096, beyond the end of a short file. That still gives a value, an
        // empty one, so range and prefix agree on which files they accept.
        EXPECT_EQ(bool(range), bool(prefix));
        // Invalid UTF-8 is the one kind that is read whole: the bytes are handed over as they are,
        // and decoding them is left to the caller.
        if (kind == test::Hostile::invalidUtf8) {
            EXPECT_TRUE(whole);
            EXPECT_TRUE(lines && lines->data == *whole);
        } else {
            EXPECT_FALSE(whole);
            // Either the file is refused or it has no complete line to give within the limits.
            EXPECT_TRUE(!lines || lines->data.isEmpty());
        }
        // This relies on the order of the enumerators: from sparseHuge on, the start of the file
        // can be read, before it nothing can. A new kind has to be placed on the right side of it.
        EXPECT_EQ(bool(prefix), kind >= test::Hostile::sparseHuge);
    }
}

TEST(ForeignFile, RefusesALinkWhereLinksAreRefused)
{
    TempHome home;
    home.write(QStringLiteral("real"), "one\n");
    QFile::link(home.file(QStringLiteral("real")), home.file(QStringLiteral("link")));
    const QString link = home.file(QStringLiteral("link"));
    EXPECT_EQ(ForeignFile::readRegularFile(link, 64), QByteArray("one\n"));
    EXPECT_FALSE(ForeignFile::readRegularFile(link, 64, ForeignFile::Links::refuse));
    EXPECT_FALSE(ForeignFile::readRegularPrefix(link, 64, ForeignFile::Links::refuse));
    EXPECT_FALSE(ForeignFile::readRegularRange(link, 0, 64, ForeignFile::Links::refuse));
    // The arguments are offset and length. Of "one\n", two bytes from offset 1 are "ne"; 64 bytes
    // from offset 2 are cut to the two that are left; an offset of 9, past the end, gives an empty
    // value and not a refusal.
    EXPECT_EQ(ForeignFile::readRegularRange(link, 1, 2), QByteArray("ne"));
    EXPECT_EQ(ForeignFile::readRegularRange(link, 2, 64), QByteArray("e\n"));
    EXPECT_EQ(ForeignFile::readRegularRange(link, 9, 64), QByteArray());
    // The default is the other way round for this reader: it refuses links unless told to follow
    // them.
    EXPECT_FALSE(ForeignFile::appendedLines(link, {}, 64));
    EXPECT_TRUE(ForeignFile::appendedLines(link, {}, 64, 64, ForeignFile::Links::follow));

    // kind() judges what the link leads to. A link to a regular file counts as regular and one to
    // a device as other; a loop leads nowhere, yet it is other and not missing, because the entry
    // itself exists.
    EXPECT_EQ(ForeignFile::kind(link), ForeignFile::Kind::regular);
    EXPECT_EQ(ForeignFile::kind(home.file(QStringLiteral("missing"))), ForeignFile::Kind::missing);
    test::makeHostile(home.file(QStringLiteral("zero")), test::Hostile::deviceLink);
    test::makeHostile(home.file(QStringLiteral("loop")), test::Hostile::linkLoop);
    test::makeHostile(home.file(QStringLiteral("fifo")), test::Hostile::fifo);
    for (const char* name : {"zero", "loop", "fifo"})
        EXPECT_EQ(ForeignFile::kind(home.file(QLatin1String(name))), ForeignFile::Kind::other) << name;
}

TEST(ForeignFile, FollowsAGrowingFileLineByLine)
{
    TempHome home;
    const QString path = home.file(QStringLiteral("log.jsonl"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("one\ntw");
    file.flush();

    auto read = ForeignFile::appendedLines(path, {}, 64);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->data, QByteArray("one\n"));
    EXPECT_EQ(read->start, 0u);
    // The unfinished "tw" does not count as more: asking again is of no use until the file grows.
    EXPECT_FALSE(read->more);
    // The position stops behind "one\n", 4 bytes in, and not at the end of the file at 6, so the
    // next read can take the second line from its start.
    EXPECT_EQ(read->next.offset, 4u);

    // The unfinished line is left, then taken whole once it ends.
    read = ForeignFile::appendedLines(path, read->next, 64);
    EXPECT_TRUE(read->data.isEmpty());
    file.write("o\nthree\n");
    file.flush();
    read = ForeignFile::appendedLines(path, read->next, 64);
    EXPECT_EQ(read->data, QByteArray("two\nthree\n"));
    EXPECT_EQ(read->start, 4u);

    // Slices end at a whole line; the rest follows on the next call.
    const ForeignFile::LinePosition end = read->next;
    file.write("aaaa\nbbbb\n");
    file.flush();
    // Seven bytes reach as far as "aaaa\nbb". The slice is cut back to its last line end, after 5
    // bytes, and `more` tells the caller to come back for the rest.
    read = ForeignFile::appendedLines(path, end, 7);
    EXPECT_EQ(read->data, QByteArray("aaaa\n"));
    EXPECT_TRUE(read->more);
    read = ForeignFile::appendedLines(path, read->next, 7);
    EXPECT_EQ(read->data, QByteArray("bbbb\n"));
    EXPECT_FALSE(read->more);

    // A line longer than a slice is passed over, even when its end comes later.
    const ForeignFile::LinePosition beforeLong = read->next;
    file.write(QByteArray(20, 'L'));
    file.flush();
    read = ForeignFile::appendedLines(path, beforeLong, 7);
    EXPECT_TRUE(read->data.isEmpty());
    // The line is already too long for a slice, but it is reported as skipped when its end is
    // found, so that it is counted once.
    EXPECT_FALSE(read->skipped);
    file.write("LL\nafter\n");
    file.flush();
    read = ForeignFile::appendedLines(path, read->next, 7);
    EXPECT_TRUE(read->skipped);
    EXPECT_TRUE(read->data.isEmpty());
    // A call can hand over no data and still have more to come. Callers must loop on `more`, not
    // on whether data is empty.
    EXPECT_TRUE(read->more);
    read = ForeignFile::appendedLines(path, read->next, 7);
    EXPECT_EQ(read->data, QByteArray("after\n"));
    file.close();

    // A file rewritten in place or replaced is read again from its start.
    home.write(QStringLiteral("log.jsonl"), "ONE\ntwo\nthree\naaaa\nbbbb\n" + QByteArray(22, 'L') + "\nafter\nnew\n");
    // The old file had 53 bytes. The new one differs from it in the first three letters and then
    // goes on for 4 bytes, so its size alone looks like an append; the change at the start must be
    // noticed all the same.
    read = ForeignFile::appendedLines(path, read->next, 1024);
    EXPECT_TRUE(read->restarted);
    EXPECT_TRUE(read->data.startsWith("ONE\n"));
    const ForeignFile::LinePosition whole = read->next;
    QFile::remove(path);
    home.write(QStringLiteral("log.jsonl"), "fresh\n");
    // Now the file has 6 bytes and the position points to byte 57, so there is nothing to go on
    // from.
    read = ForeignFile::appendedLines(path, whole, 1024);
    EXPECT_TRUE(read->restarted);
    EXPECT_EQ(read->data, QByteArray("fresh\n"));
}

// Reading a little at a time hands over the same lines and passes over the
// same ones as reading a whole slice at once: a line across the end of a
// read, one longer than a read but not a slice, one longer than a slice, an
// unfinished last line. Slice by slice, or all on one opening.
TEST(ForeignFile, SmallReadsGiveTheLinesOfWholeSlices)
{
    TempHome home;
    const QByteArray text = "a\nbbbbbb\n" + QByteArray(30, 'm') + "\ncc\n" + QByteArray(70, 'L') + "\nd\n"
        + QByteArray(12, 'e') + "\nunfinished";
    home.write(QStringLiteral("log.jsonl"), text);
    const QString path = home.file(QStringLiteral("log.jsonl"));
    // With a slice of 64, the line of 30 and its line end fit, while the 71 bytes of the long line
    // do not, so that one is passed over.
    constexpr qint64 slice = 64;
    struct Read {
        QByteArray data;
        int skipped = 0;
        ForeignFile::LinePosition end;
    };
    // ASSERT cannot be used in a lambda that returns a value, so a failed read is noted with
    // EXPECT and ends the loop by hand.
    const auto sliceBySlice = [&](qint64 readBytes) {
        Read read;
        for (ForeignFile::LinePosition at;;) {
            const auto next = ForeignFile::appendedLines(path, at, slice, slice, ForeignFile::Links::refuse, readBytes);
            EXPECT_TRUE(next);
            if (!next)
                return read;
            read.data += next->data;
            read.skipped += next->skipped ? 1 : 0;
            at = read.end = next->next;
            if (!next->more)
                return read;
        }
    };
    // Without a smaller read size this is the reference that the small reads are compared with.
    const Read whole = sliceBySlice(0);
    // The long line and the unfinished one are missing here; the lines around the skipped one
    // follow each other without a gap.
    EXPECT_EQ(whole.data, "a\nbbbbbb\n" + QByteArray(30, 'm') + "\ncc\nd\n" + QByteArray(12, 'e') + "\n");
    EXPECT_EQ(whole.skipped, 1);
    // These sizes are all below the slice, so lines have to be pieced together: the 31 bytes of
    // the middle line take at least four reads of 8.
    for (const qint64 readBytes : {1, 5, 8, 16, 63}) {
        SCOPED_TRACE(readBytes);
        const Read small = sliceBySlice(readBytes);
        EXPECT_EQ(small.data, whole.data);
        EXPECT_EQ(small.skipped, whole.skipped);
        // The position must not depend on the read size either, or a follower would go on from the
        // wrong place.
        EXPECT_EQ(small.end, whole.end);
        Read once;
        // The second way to read: one call goes through the file on a single opening and passes
        // each piece to the callback, which returns true throughout. The position comes back at
        // the end and must match the one reached slice by slice.
        const auto end = ForeignFile::forEachAppended(path, {}, slice, slice, ForeignFile::Links::refuse, readBytes,
            [&](const ForeignFile::AppendedLines& read) {
                once.data += read.data;
                once.skipped += read.skipped ? 1 : 0;
                return true;
            });
        ASSERT_TRUE(end);
        EXPECT_EQ(once.data, whole.data);
        EXPECT_EQ(once.skipped, whole.skipped);
        EXPECT_EQ(*end, whole.end);
    }
    // A file that is not there gives no position, so the caller can tell it from a file with
    // nothing new.
    EXPECT_FALSE(ForeignFile::forEachAppended(home.file(QStringLiteral("missing.jsonl")), {}, slice, slice,
        ForeignFile::Links::refuse, 8, [](const ForeignFile::AppendedLines&) { return true; }));
}

TEST(ForeignFile, AnEndlessLineIsReadOnceHoweverOftenItIsAskedFor)
{
    TempHome home;
    for (const test::Hostile kind : {test::Hostile::noLineEnd, test::Hostile::sparseHuge}) {
        SCOPED_TRACE(test::hostileName(kind));
        const QString path = home.file(QStringLiteral("tail.jsonl"));
        home.write(QStringLiteral("tail.jsonl"), "whole\n");
        auto read = ForeignFile::appendedLines(path, {}, 8 * 1024 * 1024);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->data, QByteArray("whole\n"));
        // The file goes on with an unterminated line of 4 MiB, or 10 GiB.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        // One kind really writes 4 MiB. The other just sets the size, which leaves a hole that
        // takes next to no disk space and reads as zero bytes, with no line end among them.
        if (kind == test::Hostile::noLineEnd)
            file.write(QByteArray(4 * 1024 * 1024, 'x'));
        else
            file.resize(qint64(10) * 1024 * 1024 * 1024);
        file.close();
        // Each pass must be given the position the last one returned: besides the offset, it
        // carries how far the search for a line end has come.
        ForeignFile::LinePosition at = read->next;
        const qint64 before = test::bytesRead();
        for (int pass = 0; pass < 20; ++pass) {
            read = ForeignFile::appendedLines(path, at, 8 * 1024 * 1024);
            ASSERT_TRUE(read);
            EXPECT_TRUE(read->data.isEmpty());
            at = read->next;
        }
        // Each pass searches at most a slice and its search budget, and what
        // was searched is not searched again.
        EXPECT_LT(test::bytesRead() - before, 20 * (8 + 64) * 1024 * 1024 + 1024 * 1024);
        if (kind == test::Hostile::noLineEnd) {
            // The whole line is 4 MiB, so 5 MiB leave room for reading it once. Searching it anew
            // on each of the twenty passes would come to 80 MiB.
            EXPECT_LT(test::bytesRead() - before, 5 * 1024 * 1024);
        }
        // The offset stays behind "whole\n", at the start of the unfinished line, although the
        // search has gone further, so the line can still be taken or passed over as a whole once
        // it ends.
        EXPECT_EQ(at.offset, 6u);
    }
}
