/*
 * Exercises file creation, replacement and the clearing of leftovers against a real temporary
 * folder, looking at contents, modes, owners and what else remains in the folder. Advisory locks
 * stand for running writers: a temporary that is locked is in use and must stay. A step observer
 * lets a test act in the middle of an operation, which is how changes by others at the worst
 * moment are staged. The observer is global to AtomicFile, so the tests clear it after use.
 */
#include "Platform/AtomicFile.h"

#include "Support/OtherUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pomarel;
using AtomicFile::CreateOutcome;

namespace {

// The marker keeps a file that cannot be opened apart from one that is empty.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// lstat looks at a link itself rather than its target. The mask drops the file type and keeps the
// permission and special bits; a failed look gives 0.
mode_t modeOf(const QString& path)
{
    struct stat info { };
    return lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

TEST(AtomicFile, CreatesNewFilesWholeAndNeverReplacesAnything)
{
    // Both ways of making a new file: from bytes and as a copy of a file.
    using Create = std::function<CreateOutcome(const QString& path, QString* error)>;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // With 200'003 bytes and a distinct ending, a write or copy that stops early cannot compare
    // equal.
    const QByteArray data = QByteArray(200'000, 'x') + "end";
    const QString source = dir.filePath("source");
    QFile out(source);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(data);
    // Closing flushes the buffered bytes, which the copies below read from disk.
    out.close();
    const struct {
        const char* name;
        Create create;
    } ways[] = {
        {"bytes", [&](const QString& path, QString* error) { return AtomicFile::createNew(path, data, 0640, error); }},
        {"copy", [&](const QString& path, QString* error) { return AtomicFile::copyNew(source, path, 0640, error); }},
    };
    // Under this umask a plain create with 0640 would end up as 0600, so the check for 0640 shows
    // that the requested mode is applied in full. The umask belongs to the whole process and is
    // put back after the loop.
    const mode_t umaskBefore = umask(0077);
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        QTemporaryDir folder;
        const QString path = folder.filePath("file");
        QString error;
        EXPECT_EQ(way.create(path, &error), CreateOutcome::created) << error.toStdString();
        EXPECT_EQ(contents(path), data);
        EXPECT_EQ(modeOf(path), 0640u);

        // Whatever stands at the name, a dangling link included, stays.
        const QString other = folder.filePath("other");
        // The target does not exist, so a check that follows links would take the name for free.
        ASSERT_TRUE(QFile::link(folder.filePath("nowhere"), other));
        EXPECT_EQ(way.create(other, &error), CreateOutcome::exists);
        EXPECT_TRUE(QFileInfo(other).isSymLink());
        // Had the create gone through the link, the file would have appeared here.
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("nowhere")));
        // Even a file its owner may only read counts as existing, not as a failure.
        QFile(path).setPermissions(QFileDevice::ReadOwner);
        EXPECT_EQ(way.create(path, &error), CreateOutcome::exists);

        // No temporary file is left beside them.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            (QStringList {"file", "other"}));
    }
    umask(umaskBefore);

    // A copy never follows a link at its source, and a missing folder fails.
    const QString link = dir.filePath("link");
    ASSERT_TRUE(QFile::link(source, link));
    QString error;
    EXPECT_EQ(AtomicFile::copyNew(link, dir.filePath("from-link"), 0600, &error), CreateOutcome::failed);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("from-link")));
    EXPECT_EQ(AtomicFile::createNew(dir.filePath("no/such/file"), data, 0600, &error), CreateOutcome::failed);
    // The message has to name the path that could not be made.
    EXPECT_TRUE(error.contains("no/such/file")) << error.toStdString();
}

TEST(AtomicFile, OnlyStaleTemporariesOfItsOwnAreRemoved)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto make = [&](const QString& name, bool folder) {
        const QString path = dir.filePath(name);
        if (folder)
            return QDir().mkdir(path);
        // The file closes when the lambda returns, leaving it empty and unlocked.
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    };
    // A temporary's name is a dot, the target's name, ".pomarel-tmp." and six characters. "short"
    // has only five, and ".pomarel-tmp.Ab3xYz" has no target name, so neither is taken for one.
    // Files and folders follow the same rule: removed unless held.
    const struct {
        const char* name;
        bool folder;
        bool held; // a running writer holds it
        bool removed;
    } cases[] = {
        {".settings.json.pomarel-tmp.Ab3xYz", false, false, true},
        {".Pomarel.conf.pomarel-tmp.q1W2e3", true, false, true},
        {".settings.json.pomarel-tmp.Zz9Zz9", false, true, false},
        {".Pomarel.conf.pomarel-tmp.HeLd01", true, true, false},
        // Not names of ours: someone else's files stay.
        {"settings.json.Ab3xYz", false, false, false},
        {".settings.json.pomarel-tmp.short", false, false, false},
        {"settings.json", false, false, false},
        {".pomarel-tmp.Ab3xYz", false, false, false},
    };
    std::vector<int> holds;
    for (const auto& entry : cases) {
        ASSERT_TRUE(make(QString::fromLatin1(entry.name), entry.folder)) << entry.name;
        if (!entry.held)
            continue;
        const int fd = ::open(QFile::encodeName(dir.filePath(QString::fromLatin1(entry.name))).constData(),
            O_RDONLY | O_CLOEXEC | (entry.folder ? O_DIRECTORY : 0));
        ASSERT_GE(fd, 0);
        // flock belongs to the open file description, so a second open conflicts with this lock
        // even within one process. That lets the test play the running writer itself.
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        // The descriptors must stay open until the checks are done, since closing one releases its
        // lock.
        holds.push_back(fd);
    }
    // A link named as ours is not followed nor removed.
    ASSERT_TRUE(QFile::link(dir.filePath("settings.json"), dir.filePath(".x.pomarel-tmp.LiNk00")));
    // A killed writer's file inside a stale folder goes with it.
    ASSERT_TRUE(make(QStringLiteral(".Pomarel.conf.pomarel-tmp.q1W2e3/Pomarel.conf"), false));

    QStringList removed = AtomicFile::removeStaleTemporaries(dir.path());
    // No order is promised for the returned names, so both lists are sorted before they are
    // compared.
    removed.sort();
    QStringList expected;
    for (const auto& entry : cases) {
        EXPECT_EQ(QFileInfo::exists(dir.filePath(QString::fromLatin1(entry.name))), !entry.removed) << entry.name;
        if (entry.removed)
            expected.append(QString::fromLatin1(entry.name));
    }
    expected.sort();
    EXPECT_EQ(removed, expected);
    EXPECT_TRUE(QFileInfo(dir.filePath(".x.pomarel-tmp.LiNk00")).isSymLink());
    for (const int fd : holds)
        ::close(fd);

    // A folder held through holdFolder stays until it is let go.
    const QString work = dir.filePath(AtomicFile::privateFolderName(QStringLiteral("Pomarel.conf")));
    ASSERT_TRUE(QDir().mkdir(work));
    const int hold = AtomicFile::holdFolder(work);
    ASSERT_GE(hold, 0);
    // The first descriptor still holds the lock, so a second hold is refused with -1 instead of
    // waiting.
    EXPECT_EQ(AtomicFile::holdFolder(work), -1);
    AtomicFile::removeStaleTemporaries(dir.path());
    EXPECT_TRUE(QFileInfo(work).isDir());
    ::close(hold);
    // With the descriptor closed the same call now removes the folder, which shows that only the
    // hold had kept it.
    AtomicFile::removeStaleTemporaries(dir.path());
    EXPECT_FALSE(QFileInfo::exists(work));
}

TEST(AtomicFile, AReplacementIsOwnedAndStampedThroughItsDescriptor)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("file");
    QString error;
    ForeignFile::Stamp written;
    // An edit right after the rename is not taken for this write.
    AtomicFile::setStepObserver([&](AtomicFile::Step step, const QString&) {
        // This runs after the rename but before write() returns, so a stamp read from the path
        // afterwards would already include the appended text.
        if (step == AtomicFile::Step::replaced) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
            file.write("and more");
        }
    });
    ASSERT_TRUE(AtomicFile::write(path, "new", &error, 0640, &written)) << error.toStdString();
    // The observer captures locals by reference and would also fire during the replacements below.
    AtomicFile::setStepObserver({});
    // The stamp describes the 3 bytes of "new", while the file at the path now has 3 + 8 = 11.
    EXPECT_EQ(written.size, 3);
    EXPECT_NE(ForeignFile::stamp(path), written);
    EXPECT_EQ(contents(path), "newand more");

    // The last look decides: declined leaves the old file and no temporary.
    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    AtomicFile::Replacement how;
    // Stands for a target that changed since it was read; returning false calls off the
    // replacement before the rename.
    how.stillCurrent = [] { return false; };
    // Giving a file to another user needs root, so the ownership part is left out otherwise.
    if (geteuid() == 0)
        how.owner = AtomicFile::Owner {12345, 12346};
    EXPECT_EQ(AtomicFile::replaceAt(folder, "file", "other", how, path, &error), AtomicFile::WriteOutcome::declined);
    EXPECT_EQ(contents(path), "newand more");
    // An empty function means no last look is taken, and the replacement goes ahead.
    how.stillCurrent = {};
    EXPECT_EQ(AtomicFile::replaceAt(folder, "file", "other", how, path, &error), AtomicFile::WriteOutcome::written);
    ::close(folder);
    EXPECT_EQ(contents(path), "other");
    // No mode was set in how, and the result is 0600 although the file it replaces was written
    // with 0640.
    EXPECT_EQ(modeOf(path), 0600u);
    if (geteuid() == 0) {
        struct stat info { };
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, 12345u);
        EXPECT_EQ(info.st_gid, 12346u);
    }
    // Hidden entries are listed because temporaries start with a dot; one left by the declined or
    // the finished replacement would show here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList {"file"});
}

TEST(AtomicFile, AsRootAStaleFolderSwappedForALinkByItsOwnerTakesNothingOfRoots)
{
    // Root clears another user's folder of stale temporaries; the moment one
    // is found stale, that user swaps it, or what it holds, for a link to a
    // folder of root's. Nothing of root's goes: removal works through
    // descriptors and never follows a link.
    if (!test::OtherUser::available())
        GTEST_SKIP() << "needs root and another user";
    for (const bool inner : {false, true}) {
        SCOPED_TRACE(inner ? "a folder inside it swapped" : "the stale folder swapped");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // QTemporaryDir makes its folder accessible to its owner alone, so the other user needs a
        // way in before acting below it.
        ASSERT_TRUE(test::OtherUser::letThrough(dir.path()));
        const QString roots = dir.filePath("roots");
        // A folder as well as a file, so that both kinds of removal through the link would be
        // noticed.
        ASSERT_TRUE(QDir().mkpath(roots + "/kept"));
        QFile precious(roots + "/precious");
        ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
        precious.close();
        const QString user = dir.filePath("user");
        const QString stale = user + "/.Pomarel.conf.pomarel-tmp.q1W2e3";
        ASSERT_TRUE(QDir().mkpath(stale + "/sub"));
        // The other user must own these to be able to rename them; the roots folder stays with
        // root.
        for (const QString& path : {user, stale, stale + "/sub"})
            ASSERT_TRUE(test::OtherUser::give(path));
        int swaps = 0;
        AtomicFile::setStepObserver([&](AtomicFile::Step step, const QString& name) {
            // Reacts only to the removal step of the stale folder itself, so the swap comes after
            // it was judged stale and before its contents go.
            if (step != AtomicFile::Step::removing || name != QFileInfo(stale).fileName())
                return;
            const QString moved = inner ? stale + "/sub" : stale;
            // The old entry moves to x.away in the user's folder and a link to root's folder takes
            // its name, all with the other user's rights.
            EXPECT_EQ(test::OtherUser::run(QStringLiteral("mv '%1' '%2.away' && ln -s '%3' '%1'").arg(moved, user + "/x", roots)), 0);
            ++swaps;
        });
        AtomicFile::removeStaleTemporaries(user);
        AtomicFile::setStepObserver({});
        // Without this the test could pass with no swap having taken place.
        EXPECT_EQ(swaps, 1);
        EXPECT_TRUE(QFileInfo::exists(roots + "/precious"));
        EXPECT_TRUE(QFileInfo(roots + "/kept").isDir());
    }
}
