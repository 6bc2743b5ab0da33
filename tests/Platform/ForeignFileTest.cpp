#include "Platform/ForeignFile.h"

#include "Support/AgentFiles.h"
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
    home.write(QStringLiteral("exact"), QByteArray(64, 'x'));
    home.write(QStringLiteral("big"), QByteArray(65, 'x'));
    home.write(QStringLiteral("empty"), QByteArray());
    QFile::link(home.file(QStringLiteral("small")), home.file(QStringLiteral("link")));
    test::makeFifo(home.file(QStringLiteral("fifo")));
    QDir(home.path()).mkdir(QStringLiteral("folder"));

    EXPECT_EQ(ForeignFile::readRegularFile(home.file(QStringLiteral("small")), 64), QByteArray("hello"));
    EXPECT_EQ(ForeignFile::readRegularFile(home.file(QStringLiteral("exact")), 64), QByteArray(64, 'x'));
    EXPECT_EQ(ForeignFile::readRegularFile(home.file(QStringLiteral("empty")), 64), QByteArray());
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
    names.sort();
    EXPECT_EQ(names, (QStringList {QStringLiteral(".hidden"), QStringLiteral("a.json")}));
    EXPECT_TRUE(ForeignFile::entryNames(home.file(QStringLiteral("nowhere"))).isEmpty());

    const QString file = home.file(QStringLiteral("d/a.json"));
    test::setModificationTime(file, 1000);
    const std::optional<ForeignFile::Stamp> first = ForeignFile::stamp(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->modifiedAt, ForeignFile::Time(std::chrono::seconds(1000)));
    EXPECT_EQ(ForeignFile::stamp(file), first);
    // A write within the same clock tick keeps the time; the size still tells.
    home.write(QStringLiteral("d/a.json"), "12");
    test::setModificationTime(file, 1000);
    EXPECT_NE(ForeignFile::stamp(file), first);
    EXPECT_FALSE(ForeignFile::stamp(home.file(QStringLiteral("d/missing"))));
}

// Pieces of a growing file: read at any offset from the file that was opened,
// even after another file takes its place; only a regular file itself opens.
TEST(ForeignFile, PiecesReadTheOpenedFileOnly)
{
    TempHome home;
    home.write(QStringLiteral("log"), "0123456789");
    QFile::link(home.file(QStringLiteral("log")), home.file(QStringLiteral("link")));
    test::makeFifo(home.file(QStringLiteral("fifo")));
    QDir(home.path()).mkdir(QStringLiteral("folder"));
    for (const char* refused : {"link", "fifo", "folder", "missing"})
        EXPECT_FALSE(ForeignFile::Pieces::open(home.file(QString::fromLatin1(refused)))) << refused;

    std::optional<ForeignFile::Pieces> pieces = ForeignFile::Pieces::open(home.file(QStringLiteral("log")));
    ASSERT_TRUE(pieces);
    EXPECT_EQ(pieces->stamp().size, 10);
    char bytes[8] {};
    EXPECT_EQ(pieces->readAt(bytes, 4, 3), 4);
    EXPECT_EQ(QByteArray(bytes, 4), "3456");
    EXPECT_EQ(pieces->readAt(bytes, 8, 7), 3); // fewer at the end
    EXPECT_EQ(pieces->readAt(bytes, 8, 50), 0);
    QFile::remove(home.file(QStringLiteral("log")));
    home.write(QStringLiteral("log"), "abcdefghij");
    EXPECT_EQ(pieces->readAt(bytes, 2, 0), 2);
    EXPECT_EQ(QByteArray(bytes, 2), "01");
}
