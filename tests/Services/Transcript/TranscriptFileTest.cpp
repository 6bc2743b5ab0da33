/*
 * Tests reading a transcript by byte offset, backwards with lines() and forwards with linesFrom(),
 * and finding a transcript by its id with TranscriptLocator. A line counts once its newline is
 * written, and its offset is that of its first byte, so an offset from one call can start another.
 * The files are built with known offsets and cover empty, missing, unfinished and very long
 * content. The last test compares the search for marked lines with a plain read that is filtered
 * afterwards.
 */
#include "Services/Transcript/TranscriptFile.h"
#include "Services/Transcript/TranscriptLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pomarel;
using Line = TranscriptFile::Line;

namespace {

// False when the file cannot be opened or not all bytes are taken. The default mode replaces the
// content; Append keeps it.
bool put(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size();
}

} // namespace

TEST(TranscriptFileTest, SmallFiles)
{
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty.jsonl"));
    ASSERT_TRUE(put(empty, {}));
    const TranscriptFile none(empty);
    // An empty file has a state and a missing one has none; for the rest, both answer with end 0
    // and no lines.
    ASSERT_TRUE(none.state());
    EXPECT_EQ(none.state()->size, 0u);
    EXPECT_EQ(none.end(), 0u);
    EXPECT_TRUE(none.lines(1, 3).isEmpty());
    EXPECT_TRUE(none.linesFrom(0, 3).isEmpty());

    const TranscriptFile missing(dir.filePath(QStringLiteral("missing.jsonl")));
    EXPECT_FALSE(missing.state());
    EXPECT_EQ(missing.end(), 0u);
    EXPECT_TRUE(missing.lines(10, 3).isEmpty());
    EXPECT_TRUE(missing.linesFrom(0, 3).isEmpty());
    // Offset 0 counts as the start of a line even when there is no file.
    EXPECT_TRUE(missing.isLineStart(0));
    EXPECT_FALSE(missing.isLineStart(1));

    // "a", an empty line, "bc", then "d" still being written.
    const QString path = dir.filePath(QStringLiteral("t.jsonl"));
    ASSERT_TRUE(put(path, "a\n\nbc\nd"));
    const TranscriptFile file(path);
    // The bytes are a, newline, newline, b, c, newline, d. The last newline is at 5, so the end is
    // 6 and the "d" at 6 is not yet a line.
    EXPECT_EQ(file.end(), 6u);
    const QList<Line> all {{0, "a"}, {2, ""}, {3, "bc"}};
    // Read backwards from the end, yet returned in the order of the file.
    EXPECT_EQ(file.lines(file.end(), 10), all);
    EXPECT_EQ(file.linesFrom(0, 10), all);
    EXPECT_EQ(file.linesFrom(2, 1), (QList<Line> {{2, ""}}));
    EXPECT_EQ(file.lines(file.end(), 2), all.mid(1));
    EXPECT_EQ(file.lines(5, 1), (QList<Line> {{3, "bc"}})); // inside a line: its beginning
    // The line is cut at the given offset: 4 lies between "b" and "c", so just "b" is returned,
    // with the offset where its line begins.
    EXPECT_EQ(file.lines(4, 1), (QList<Line> {{3, "b"}}));
    EXPECT_TRUE(file.linesFrom(6, 1).isEmpty());
    // 7 is the size of the file, so there is nothing left to read, not even an unfinished line.
    EXPECT_TRUE(file.linesFrom(7, 1).isEmpty());
    EXPECT_TRUE(file.lines(6, 0).isEmpty());
    EXPECT_TRUE(file.linesFrom(0, -1).isEmpty());
    EXPECT_TRUE(file.isLineStart(3));
    EXPECT_FALSE(file.isLineStart(4));

    ASSERT_TRUE(put(path, "\n", QIODevice::Append));
    const TranscriptFile finished(path);
    // The new newline is byte 7, which moves the end to 8 and turns "d" into a line.
    EXPECT_EQ(finished.end(), 8u);
    EXPECT_EQ(finished.linesFrom(6, 5), (QList<Line> {{6, "d"}}));
}

TEST(TranscriptFileTest, TenLinesBackAndForth)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.jsonl"));
    QByteArray bytes;
    QList<Line> expected;
    for (int i = 1; i <= 10; ++i) {
        const QByteArray line = R"({"n":)" + QByteArray::number(i) + "}";
        // The size before the line is added is the line's offset. Each of the first nine takes 8
        // bytes with its newline, so the fifth begins at 32.
        expected.append({quint64(bytes.size()), line});
        bytes += line + '\n';
    }
    ASSERT_TRUE(put(path, bytes));
    const TranscriptFile file(path);
    EXPECT_EQ(file.lines(file.end(), 3), expected.mid(7));
    // Asking for more lines than there are gives those that exist.
    EXPECT_EQ(file.lines(file.end(), 50), expected);
    EXPECT_EQ(file.linesFrom(expected[4].offset, 2), expected.mid(4, 2));
}

// Lines several chunks long are read whole in both directions; a line longer
// than the cap is never returned, and costs no more than the cap to refuse.
TEST(TranscriptFileTest, LongLinesAndTheCap)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.jsonl"));
    // Longer than three chunks, so the line has to be put together from several reads; the extra
    // 17 bytes keep its length off a multiple of the chunk size.
    const QByteArray mid(3 * TranscriptFile::chunkBytes + 17, 'm');
    ASSERT_TRUE(put(path, "first\n" + mid + "\nlast\n"));
    const TranscriptFile file(path);
    // "first" and its newline take 6 bytes, so the long line begins at 6 and "last" at 6 + its
    // size + 1.
    EXPECT_EQ(file.lines(file.end(), 2), (QList<Line> {{6, mid}, {quint64(7 + mid.size()), "last"}}));
    EXPECT_EQ(file.linesFrom(6, 1), (QList<Line> {{6, mid}}));

    const QString huge = dir.filePath(QStringLiteral("huge.jsonl"));
    QFile out(huge);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("a\n");
    // Growing the file fills it with zero bytes and no newline, which makes one line from offset 2
    // that is 10 bytes over the cap.
    ASSERT_TRUE(out.resize(2 + TranscriptFile::capBytes + 10));
    // resize() does not move the write position to the new end; without the seek the next bytes
    // would land inside the long line.
    out.seek(out.size());
    out.write("\nz\n");
    out.close();
    const TranscriptFile big(huge);
    // Two lines are asked for and one comes back: reading backwards stops at the long line and
    // does not jump over it to "a".
    EXPECT_EQ(big.lines(big.end(), 2), (QList<Line> {{quint64(big.end() - 2), "z"}}));
    EXPECT_TRUE(big.linesFrom(2, 1).isEmpty());
    EXPECT_EQ(big.linesFrom(0, 1), (QList<Line> {{0, "a"}}));
}

TEST(TranscriptFileTest, FifoAnswersAtOnce)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("0a1b2c3d-0000-4abc-8def-0123456789ab.jsonl"));
    // Opening this without a writer would normally block, so the test would hang here if the file
    // were opened like a regular one.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const TranscriptFile file(fifo);
    EXPECT_FALSE(file.state());
    EXPECT_EQ(file.end(), 0u);
    EXPECT_TRUE(file.linesFrom(0, 1).isEmpty());
}

TEST(TranscriptLocatorTest, FindsTranscriptsInsideTheProjectsFolder)
{
    QTemporaryDir dir;
    const QString projects = dir.filePath(QStringLiteral("projects"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    const QString id = QStringLiteral("0A1B2C3D-0000-4abc-8def-0123456789ab");
    const QString name = id + QStringLiteral(".jsonl");
    for (const char* folder : {"projects/b", "projects/c", "projects/d", "outside"})
        ASSERT_TRUE(QDir(dir.path()).mkpath(QString::fromUtf8(folder)));
    ASSERT_TRUE(put(projects + QStringLiteral("/c/") + name, "{}\n"));
    ASSERT_TRUE(put(projects + QStringLiteral("/d/") + name, "{}\n"));
    ASSERT_TRUE(put(outside + u'/' + name, "{}\n"));
    // The temporary folder may itself be reached through a link, so the expected path is resolved
    // too before it is compared.
    const QString real = QFileInfo(projects + QStringLiteral("/c/") + name).canonicalFilePath();
    EXPECT_EQ(TranscriptLocator::url(id, projects), real); // the first by name

    // A link out of the projects folder is passed over; a folder named like
    // a transcript is too; a link into it is resolved.
    ASSERT_TRUE(QFile::link(outside + u'/' + name, projects + QStringLiteral("/b/") + name));
    EXPECT_EQ(TranscriptLocator::url(id, projects), real);
    // "a" comes before "c" by name, so this folder would be the answer if a matching name were
    // enough.
    ASSERT_TRUE(QDir(projects).mkpath(QStringLiteral("a/") + name));
    EXPECT_EQ(TranscriptLocator::url(id, projects), real);
    ASSERT_TRUE(QDir(projects).mkpath(QStringLiteral("0")));
    // "0" sorts before the others, so this link is found first, and the answer is the path of its
    // target in "d", not of the link.
    ASSERT_TRUE(QFile::link(projects + QStringLiteral("/d/") + name, projects + QStringLiteral("/0/") + name));
    EXPECT_EQ(TranscriptLocator::url(id, projects),
        QFileInfo(projects + QStringLiteral("/d/") + name).canonicalFilePath());

    EXPECT_FALSE(TranscriptLocator::url(id, dir.filePath(QStringLiteral("nowhere"))));
    // An id with path parts in it must not lead out of the projects folder, although such a file
    // does exist beside it.
    EXPECT_FALSE(TranscriptLocator::url(QStringLiteral("../outside/") + id, projects));
}

// Reading forwards for the lines with a marker gives what a whole read
// gives, filtered, with the same end, whatever lines cross the chunks.
TEST(TranscriptFileTest, MarkedLinesAsAWholeReadGivesThem)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.jsonl"));
    const QByteArray marker = "<task-notification>";
    QByteArray bytes;
    for (int i = 0; bytes.size() < 3 * TranscriptFile::chunkBytes; ++i) {
        // The lengths jump about in a fixed way, 0, 7919, 15838, 23757 and so on, so lines cross
        // the chunk borders at varied places and a failure can be repeated.
        const qsizetype length = (i * 7919) % 40000;
        QByteArray line(length, 'x');
        // The length check keeps the divisor above zero and the marker inside the line. The
        // replacement has the same length as what it covers, so the line keeps its size.
        if (i % 3 == 0 && length > marker.size())
            line.replace((i * 31) % (length - marker.size()), marker.size(), marker);
        bytes += line + '\n';
        if (i % 11 == 0)
            bytes += '\n'; // an empty line
    }
    // A marker across the first chunk boundary.
    bytes.replace(TranscriptFile::chunkBytes - 5, marker.size(), marker);
    // No newline follows, so this marker belongs to no finished line and must not be returned.
    bytes += "unfinished " + marker;
    ASSERT_TRUE(put(path, bytes));
    const TranscriptFile file(path);
    // The first line is empty, so the start after the first newline is offset 1, a start other
    // than 0.
    for (const auto& [from, count] : std::initializer_list<std::pair<quint64, int>> {
             {0, 1}, {0, 10}, {0, 1920}, {quint64(bytes.indexOf('\n') + 1), 7}, {0, 25}}) {
        QList<Line> expected;
        // The count covers lines read, not lines with the marker, so the reference reads the same
        // number first and filters after that.
        const QList<Line> whole = file.linesFrom(from, count);
        for (const Line& line : whole) {
            if (line.data.contains(marker))
                expected.append(line);
        }
        QList<Line> marked;
        const auto end = file.linesFrom(from, count, marker, marked);
        ASSERT_TRUE(end);
        // The end lies just past the newline of the last line read, marked or not, so a caller can
        // go on from there without missing or repeating a line.
        EXPECT_EQ(*end, whole.last().offset + quint64(whole.last().data.size()) + 1) << from << " " << count;
        EXPECT_EQ(marked, expected) << from << " " << count;
        // Guards the test itself: with more than 20 lines some must carry the marker, or the
        // comparison would be between two empty lists.
        EXPECT_FALSE(expected.isEmpty() && count > 20);
    }
    QList<Line> none;
    EXPECT_FALSE(file.linesFrom(quint64(bytes.lastIndexOf('\n') + 1), 5, marker, none)); // only the unfinished line
    // At the very end of the file there is no line either, which gives no end offset instead of
    // the offset that was passed in.
    EXPECT_FALSE(file.linesFrom(quint64(bytes.size()), 5, marker, none));
    EXPECT_TRUE(none.isEmpty());
}
