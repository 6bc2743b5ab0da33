/*
 * Checks the store that keeps one JSON file per day: what it writes, what it refuses and what it
 * makes of damaged files. Each test has its own temporary folder and goes through write(), read()
 * or records(), then looks at the disk itself where the result alone would not show enough. A day
 * key becomes a file name, so it is checked before a path is made from it.
 */
#include "Services/Usage/UsageHistoryStore.h"

#include "Support/HostileFiles.h"

#include <QDir>
#include <QLoggingCategory>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace pomarel {
namespace {

// Tells whether a file was replaced: writing into it keeps the number, while putting a new file in
// its place changes it. lstat looks at a link itself and not at its target. 0 means that there is
// no such file.
ino_t inodeOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_ino;
}

// Only the permission bits, without the file type, so the result can be compared with an octal
// mode such as 0600. 0 when the file cannot be looked at.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// One usage row and one wait, not marked complete. Calls with the same day give equal records, so
// tests build the expected value anew.
DayAggregate sample(const QString& day)
{
    return DayAggregate(day, {{{"web", "claude", "claude-sonnet-4"}, {1000, 200, 30, 4000, 0.0123}}},
        {{"Claude Code · web", 90}}, false);
}

TEST(UsageHistoryStoreTest, WritesPrivateFilesAndReadsThemBack)
{
    QTemporaryDir root;
    // Neither of the two folders exists yet; the first write has to make them.
    const UsageHistoryStore store(root.path() + "/Pomarel/history");
    const DayAggregate record = sample("2025-03-07");
    QString error;
    ASSERT_TRUE(store.write(record, &error)) << error.toStdString();
    const QString file = store.folder() + "/2025-03-07.json";
    EXPECT_EQ(modeOf(store.folder()), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(store.read("2025-03-07"), record);

    QFile bytes(file);
    ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
    const QByteArray first = bytes.readAll();
    bytes.close();
    EXPECT_EQ(first, *record.encoded());
    // The same record again: the same bytes, and the file is not replaced.
    const ino_t before = inodeOf(file);
    ASSERT_TRUE(store.write(record));
    EXPECT_EQ(inodeOf(file), before);
    ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
    EXPECT_EQ(bytes.readAll(), first);
    bytes.close();

    DayAggregate changed = record;
    changed.complete = true;
    ASSERT_TRUE(store.write(changed));
    EXPECT_EQ(store.read("2025-03-07"), changed);
    // Hidden files are counted too, so a temporary file left behind by a write would show.
    EXPECT_EQ(QDir(store.folder()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// What the store's writes logged about files they passed over.
QStringList g_passedOver;

// A Qt message handler is a plain function and cannot capture anything, hence the global list. The
// text of the category is compared, not its pointer. Messages of other categories are dropped
// while this is installed.
void catchPassedOver(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (QByteArrayView(context.category) == "pomarel.files")
        g_passedOver.append(message);
}

// A day's record that comes out shorter than the file on disk (as at a
// restart, before the day's usage is read again) replaces it, and no line
// says that the user's file was refused.
TEST(UsageHistoryStoreTest, AShorterRecordReplacesTheDayFileWithoutCallingItTooLarge)
{
    QTemporaryDir root;
    const UsageHistoryStore store(root.path());
    const DayAggregate longer("2025-03-07",
        {{{"web", "claude", "claude-sonnet-4"}, {1000, 200, 30, 4000, 0.0123}},
            {{"api", "codex", "gpt-5"}, {10, 20, 0, 0, 0.5}}},
        {{"Claude Code · web", 90}, {"Codex · api", 300}}, false);
    const DayAggregate shorter = sample("2025-03-07");
    // The case only means something if the second record really is shorter in bytes.
    ASSERT_GT(longer.encoded()->size(), shorter.encoded()->size());

    g_passedOver.clear();
    // Info messages of this category must be switched on, or a wrong line could be filtered out
    // before it reaches the handler and the test would pass without proving anything.
    QLoggingCategory::setFilterRules(QStringLiteral("pomarel.files.info=true"));
    const QtMessageHandler previous = qInstallMessageHandler(catchPassedOver);
    // The file is written long, then shorter, then long again, so both directions of replacing are
    // covered.
    ASSERT_TRUE(store.write(longer));
    ASSERT_TRUE(store.write(shorter));
    ASSERT_TRUE(store.write(longer));
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    EXPECT_EQ(g_passedOver, QStringList {});
    EXPECT_EQ(store.read("2025-03-07"), longer);
}

TEST(UsageHistoryStoreTest, BrokenFilesReadAsNone)
{
    QTemporaryDir root;
    const UsageHistoryStore store(root.path());
    // An object without fields, one that is cut off, an array in place of an object, and one that
    // parses and names the right day but still is not a full record. All of them read as no
    // record, just like a day without a file.
    for (const QByteArray& content : {QByteArray("{}"), QByteArray("{\"version\":1"), QByteArray("[]"),
             QByteArray(R"({"version":1,"day":"2025-03-08","usage":[],"waits":[],"waitTotalSec":0})")}) {
        QFile file(root.path() + "/2025-03-08.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        EXPECT_FALSE(store.read("2025-03-08")) << content.constData();
    }
    EXPECT_FALSE(store.read("2025-03-09"));
}

TEST(UsageHistoryStoreTest, KeysThatAreNotDaysNeverReachAPath)
{
    QTemporaryDir root;
    const UsageHistoryStore store(root.path() + "/a/b/history");
    // Where the key would lead if it were joined to the folder: two steps up from a/b/history is
    // a.
    QFile outside(root.path() + "/a/x-1-2-3.json");
    EXPECT_FALSE(store.path("../../x-1-2-3"));
    EXPECT_FALSE(store.read("../../x-1-2-3"));
    QString error;
    EXPECT_FALSE(store.write(sample("../../x-1-2-3"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(outside.exists());
    // The refused write did not even make the folder, so the key is turned down before anything
    // touches the disk.
    EXPECT_FALSE(QFileInfo::exists(store.folder()));
    EXPECT_EQ(store.path("2025-03-07"), store.folder() + "/2025-03-07.json");
}

TEST(UsageHistoryStoreTest, NonFiniteRecordIsNotWritten)
{
    QTemporaryDir root;
    const UsageHistoryStore store(root.path());
    ASSERT_TRUE(store.write(sample("2025-03-07")));
    DayAggregate broken = sample("2025-03-07");
    // JSON has no way to write NaN, so such a record cannot be encoded. The write fails and the
    // good file from before stays as it was.
    broken.usage[0].costUSD = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(store.write(broken));
    EXPECT_EQ(store.read("2025-03-07"), sample("2025-03-07"));
}

TEST(UsageHistoryStoreTest, AHostileDayFileIsPassedOverAndLaterDaysStillRead)
{
    for (const test::Hostile kind : test::allHostile()) {
        SCOPED_TRACE(test::hostileName(kind));
        QTemporaryDir root;
        const UsageHistoryStore store(root.path());
        ASSERT_TRUE(store.write(sample("2025-03-07")));
        // The damaged day comes before the good one in the request, so a reader that gave up at
        // the first bad file would return nothing.
        const QString hostile = root.path() + "/2025-03-06.json";
        test::makeHostile(hostile, kind);
        const qint64 before = test::bytesRead();
        QList<DayAggregate> read;
        ASSERT_TRUE(test::returnsInTime([&] { read = store.records({"2025-03-06", "2025-03-07"}); }, hostile));
        // The bad day is left out without a placeholder, so the result can be shorter than the
        // list of days asked for.
        EXPECT_EQ(read, QList<DayAggregate> {sample("2025-03-07")});
        EXPECT_LT(test::bytesRead() - before, 64 * 1024 * 1024);

        // Writing that day replaces what is there with the record; a link's
        // target is never written.
        bool written = false;
        ASSERT_TRUE(test::returnsInTime([&] { written = store.write(sample("2025-03-06")); }, hostile));
        EXPECT_TRUE(written);
        // Reading the day back shows that a proper record now stands where the hostile file was.
        EXPECT_EQ(store.read("2025-03-06"), sample("2025-03-06"));
    }
}

} // namespace
} // namespace pomarel
