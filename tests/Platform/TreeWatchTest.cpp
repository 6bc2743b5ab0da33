#include "Platform/TreeWatch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace pomarel {
namespace {

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(bytes);
}

QSet<QString> asSet(const QStringList& list)
{
    return QSet<QString>(list.cbegin(), list.cend());
}

// A folder that is not there yet is looked at whole until it appears; from
// then on the watch names what changed since each caller's point: files
// written or created, and new folders (whose files it names too once they
// change), hidden entries left out. A caller with an older point still
// hears of everything after it.
TEST(TreeWatchTest, NamesWhatChangedSinceEachPoint)
{
    QTemporaryDir dir;
    const QString root = dir.path() + "/projects";
    TreeWatch watch(root, 4);

    TreeWatch::Changes first = watch.since(0);
    EXPECT_TRUE(first.whole);
    EXPECT_EQ(first.point, 0u);

    write(root + "/p/a.jsonl", "1\n");
    write(root + "/q/b.jsonl", "1\n");
    first = watch.since(0);
    ASSERT_TRUE(first.whole);
    ASSERT_GT(first.point, 0u);

    TreeWatch::Changes nothing = watch.since(first.point);
    EXPECT_FALSE(nothing.whole);
    EXPECT_TRUE(nothing.files.isEmpty());
    EXPECT_TRUE(nothing.folders.isEmpty());

    write(root + "/p/a.jsonl", "2\n");
    write(root + "/p/.hidden.jsonl", "2\n");
    write(root + "/.cache/c.jsonl", "2\n");
    write(root + "/r/deep/d.jsonl", "2\n");
    const TreeWatch::Changes second = watch.since(nothing.point);
    ASSERT_FALSE(second.whole);
    EXPECT_EQ(asSet(second.files), QSet<QString>({root + "/p/a.jsonl"}));
    EXPECT_EQ(asSet(second.folders), QSet<QString>({root + "/r"}));

    // The new folders are watched too.
    write(root + "/r/deep/d.jsonl", "3\n");
    write(root + "/q/b.jsonl", "3\n");
    const TreeWatch::Changes third = watch.since(second.point);
    ASSERT_FALSE(third.whole);
    EXPECT_EQ(asSet(third.files), QSet<QString>({root + "/r/deep/d.jsonl", root + "/q/b.jsonl"}));
    EXPECT_TRUE(third.folders.isEmpty());

    // A caller still at the first answer's point hears of all of it.
    const TreeWatch::Changes behind = watch.since(nothing.point);
    ASSERT_FALSE(behind.whole);
    EXPECT_EQ(asSet(behind.files), QSet<QString>({root + "/p/a.jsonl", root + "/r/deep/d.jsonl", root + "/q/b.jsonl"}));
    EXPECT_EQ(asSet(behind.folders), QSet<QString>({root + "/r"}));
}

// When the watch cannot tell what changed, the answer is to look at
// everything: a folder moved away (its watches would name the old paths), or
// the folder itself removed. Moving a file in, or replacing one, is a change.
TEST(TreeWatchTest, LooksAtEverythingWhenItCannotTell)
{
    QTemporaryDir dir;
    const QString root = dir.path() + "/projects";
    write(root + "/p/a.jsonl", "1\n");
    write(dir.path() + "/elsewhere.jsonl", "1\n");
    TreeWatch watch(root, 4);
    quint64 point = watch.since(0).point;
    ASSERT_GT(point, 0u);

    ASSERT_TRUE(QFile::rename(dir.path() + "/elsewhere.jsonl", root + "/p/b.jsonl"));
    TreeWatch::Changes moved = watch.since(point);
    ASSERT_FALSE(moved.whole);
    EXPECT_EQ(asSet(moved.files), QSet<QString>({root + "/p/b.jsonl"}));
    point = moved.point;

    ASSERT_TRUE(QDir().rename(root + "/p", root + "/p2"));
    TreeWatch::Changes folderMoved = watch.since(point);
    EXPECT_TRUE(folderMoved.whole);
    ASSERT_GT(folderMoved.point, point);
    // Watching went on from the new state of the tree.
    write(root + "/p2/a.jsonl", "2\n");
    const TreeWatch::Changes after = watch.since(folderMoved.point);
    ASSERT_FALSE(after.whole);
    EXPECT_EQ(asSet(after.files), QSet<QString>({root + "/p2/a.jsonl"}));

    ASSERT_TRUE(QDir(root).removeRecursively());
    EXPECT_TRUE(watch.since(after.point).whole);
    EXPECT_TRUE(watch.since(after.point).whole);
}

} // namespace
} // namespace pomarel
