/*
 * Tests reading a JSON settings file and replacing it while other programs may change it at the
 * same moment. A test reads a snapshot, lets something happen to the file, then calls replace with
 * that snapshot and checks what is left on disk. ActAt places the interference at a chosen step
 * through the step observer of AtomicFile, and a second observer reports the waits of a read. Both
 * observers are set globally, so each has to be cleared before the locals it refers to are gone.
 */
#include "Shared/JSONSettingsFile.h"

#include "Platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pomarel;
using WriteKind = JSONSettingsFile::WriteError::Kind;

namespace {

// A file that cannot be opened gives a marker instead of empty bytes, so a missing file is not
// taken for an empty one.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Writes as an editor that saves by rename does.
void saveByRename(const QString& path, const QByteArray& bytes)
{
    // The temporary file sits beside the target, because rename works only within one file system.
    const QString temp = path + QStringLiteral(".editor");
    QFile file(temp);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    // Closing flushes what QFile still buffers; a rename before that could put an incomplete file
    // in place.
    file.close();
    ASSERT_EQ(::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()), 0);
}

// Writes as an editor that rewrites the file in place does: emptied, then
// written.
void saveInPlace(const QString& path, const QByteArray& bytes)
{
    // Truncating keeps the same file and inode, unlike a rename, so a check that looked only for a
    // new inode would miss this edit. The destructor closes the file and flushes the bytes.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Where in a replacement someone else acts.
enum class At { afterRead, backupMade, newFileWritten, renamed };

const char* name(At at)
{
    switch (at) {
    case At::afterRead:
        return "after the read";
    case At::backupMade:
        return "once the backup is made";
    case At::newFileWritten:
        return "once the new file is written";
    case At::renamed:
        return "after the rename";
    }
    // Reached only for a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new step is not named here.
    return "?";
}

// Runs `act` once, when a replacement reaches `at` (afterRead: at once).
class ActAt {
public:
    // The observer keeps a pointer to this object, so the object must stay where it is until its
    // destructor clears the observer. The tests put it in a block of its own around the
    // replacement.
    ActAt(At at, std::function<void()> act)
        : m_at(at)
        , m_act(std::move(act))
    {
        AtomicFile::setStepObserver([this](AtomicFile::Step step, const QString&) {
            const bool now = (m_at == At::backupMade && step == AtomicFile::Step::created)
                || (m_at == At::newFileWritten && step == AtomicFile::Step::written)
                || (m_at == At::renamed && step == AtomicFile::Step::replaced);
            if (now)
                fire();
        });
        // No step is reported for this moment, so the act runs in the constructor, after the read
        // and before replace is called.
        if (m_at == At::afterRead)
            fire();
    }
    ~ActAt() { AtomicFile::setStepObserver({}); }
    // Tests check this so that a step that was not reached cannot pass as a step that was
    // survived.
    bool fired() const { return m_fired; }

private:
    void fire()
    {
        // The flag is set before the act runs, so a step reported again, or from within the act,
        // does not run it a second time.
        if (std::exchange(m_fired, true))
            return;
        m_act();
    }
    At m_at;
    std::function<void()> m_act;
    bool m_fired = false;
};

const QByteArray original = "{\"model\": \"opus\"}\n";
const QByteArray edited = "{\"model\": \"sonnet\", \"theme\": \"dark\"}\n";
const QByteArray ours = "{\"model\": \"opus\", \"hooks\": {}}\n";

} // namespace

// Runs both ways of saving at each of the four moments, eight runs, each in a new folder.
TEST(JSONSettingsFile, AnEditLandingAtAnyStepIsKeptOrTheChangeIsRefused)
{
    const struct {
        const char* how;
        std::function<void(const QString&, const QByteArray&)> save;
    } editors[] = {{"by rename", saveByRename}, {"in place", saveInPlace}};
    for (const At at : {At::afterRead, At::backupMade, At::newFileWritten, At::renamed}) {
        for (const auto& editor : editors) {
            SCOPED_TRACE(std::string(editor.how) + ", " + name(at));
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("settings.json"));
            const QString backup = path + QStringLiteral(".pomarel-backup");
            saveByRename(path, original);
            QString why;
            const std::optional<JSONSettingsFile::Snapshot> snapshot = JSONSettingsFile::read(path, &why);
            ASSERT_TRUE(snapshot) << why.toStdString();
            std::optional<JSONSettingsFile::WriteError> failed;
            {
                // Lives only in this block, so the observer is gone before the checks below.
                const ActAt edit(at, [&] { editor.save(path, edited); });
                failed = JSONSettingsFile::replace(path, *snapshot, ours, backup);
                EXPECT_TRUE(edit.fired());
            }
            // The user's edit is there either way; it is refused as a change
            // made meanwhile, or it came after the change.
            EXPECT_EQ(contents(path), edited);
            // After the rename the replacement is already complete, so it reports success and the
            // edit then lands on top of it. At the three earlier moments the snapshot no longer
            // matches the file and the change is refused.
            if (at == At::renamed) {
                EXPECT_FALSE(failed);
            } else {
                ASSERT_TRUE(failed);
                EXPECT_EQ(failed->kind, WriteKind::changed);
            }
            // The backup holds the bytes of the snapshot. In the afterRead runs the file already
            // held the edit when the backup was made, so copying the file at that point would have
            // saved the wrong text.
            EXPECT_EQ(contents(backup), original);
            // Hidden files are listed too, so a temporary file left behind by a refused change
            // would show up.
            const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
            EXPECT_EQ(left, QStringList({QStringLiteral("settings.json"), QStringLiteral("settings.json.pomarel-backup")}));
        }
    }
}

TEST(JSONSettingsFile, AFileEmptiedAMomentAgoIsReadOnceItsWriterIsDoneAndABackupIsNeverEmpty)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    const QString backup = path + QStringLiteral(".pomarel-backup");

    // Another program rewrites the file in place: it is empty for a moment.
    saveInPlace(path, {});
    int waits = 0;
    // Stands in for the other writer: the first wait fills the file, so the read has to look again
    // afterwards and must not return the empty bytes it met first.
    JSONSettingsFile::setRewriteWaitObserver([&] {
        if (++waits == 1)
            saveInPlace(path, original);
    });
    QString why;
    std::optional<JSONSettingsFile::Snapshot> snapshot = JSONSettingsFile::read(path, &why);
    // Cleared before the assertions, because a failing ASSERT returns from the test and the
    // observer refers to locals.
    JSONSettingsFile::setRewriteWaitObserver({});
    ASSERT_TRUE(snapshot) << why.toStdString();
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(snapshot->bytes, original);

    // A file left empty long ago is empty: read at once, and replaced
    // without a backup, for there is nothing in it to keep.
    saveInPlace(path, {});
    // The first entry is the access time, left as it is; the second is the modification time, set
    // far into the past. That age tells an empty file from one being rewritten at this moment.
    const timespec longAgo[2] {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), longAgo, 0), 0);
    waits = 0;
    JSONSettingsFile::setRewriteWaitObserver([&] { ++waits; });
    snapshot = JSONSettingsFile::read(path, &why);
    JSONSettingsFile::setRewriteWaitObserver({});
    ASSERT_TRUE(snapshot) << why.toStdString();
    EXPECT_EQ(waits, 0);
    // An empty file counts as an empty object, although JSONValue::parse refuses empty text.
    EXPECT_EQ(JSONSettingsFile::object(path, *snapshot, &why), JSONValue::Object {});
    EXPECT_FALSE(JSONSettingsFile::replace(path, *snapshot, ours, backup));
    EXPECT_EQ(contents(path), ours);
    EXPECT_FALSE(QFileInfo::exists(backup));
}

TEST(JSONSettingsFile, RunAsRootInAnotherUsersFolderNothingOutsideTheFileIsTouched)
{
    // Giving files to another user and checking what root leaves alone both need root, so other
    // users skip the test.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can act in another user's folder";
    constexpr uid_t user = 65534;
    constexpr gid_t group = 65534;
    const struct {
        const char* what;
        bool folder; // the folder is swapped, else the file
    } swaps[] = {{"the file becomes a link", false}, {"the folder becomes a link", true}};
    for (const At at : {At::afterRead, At::backupMade, At::newFileWritten, At::renamed}) {
        for (const auto& swap : swaps) {
            SCOPED_TRACE(std::string(swap.what) + " " + name(at));
            QTemporaryDir dir;
            const QString outside = dir.filePath(QStringLiteral("outside"));
            const QString secret = outside + QStringLiteral("/settings.json");
            ASSERT_TRUE(QDir().mkpath(outside));
            saveByRename(secret, "{\"secret\": 1}\n");
            // Owner root and mode 0600 are what the checks below compare with, so a change of
            // owner or mode made through the link would show.
            ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
            const QString folder = dir.filePath(QStringLiteral("home/.claude"));
            const QString path = folder + QStringLiteral("/settings.json");
            ASSERT_TRUE(QDir().mkpath(folder));
            saveByRename(path, original);
            // mkpath made both folders as root, so each level is handed over along with the file.
            // The temporary folder and "outside" stay with root.
            for (const QString& mine : {dir.filePath(QStringLiteral("home")), folder, path})
                ASSERT_EQ(::chown(QFile::encodeName(mine).constData(), user, group), 0);

            QString why;
            const std::optional<JSONSettingsFile::Snapshot> snapshot = JSONSettingsFile::read(path, &why);
            ASSERT_TRUE(snapshot) << why.toStdString();
            {
                // The folder's owner swaps a link in.
                const ActAt attack(at, [&] {
                    // The real folder has to be moved away first, since a link cannot take a name
                    // in use. From then on the same path leads to the file in "outside".
                    if (swap.folder) {
                        ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".moved")));
                        ASSERT_TRUE(QFile::link(outside, folder));
                    } else {
                        ASSERT_TRUE(QFile::remove(path));
                        ASSERT_TRUE(QFile::link(secret, path));
                    }
                });
                // The result is not looked at: refusing and finishing in the real folder are both
                // fine, as long as nothing outside changes.
                JSONSettingsFile::replace(path, *snapshot, ours, path + QStringLiteral(".pomarel-backup"));
                EXPECT_TRUE(attack.fired());
            }
            struct stat info { };
            // lstat does not follow links, so it describes the entry itself even if that had been
            // replaced by a link.
            ASSERT_EQ(::lstat(QFile::encodeName(secret).constData(), &info), 0);
            EXPECT_EQ(info.st_uid, 0u);
            // The mask drops the file type and keeps the permission bits with setuid, setgid and
            // sticky.
            EXPECT_EQ(info.st_mode & 07777, 0600u);
            EXPECT_EQ(contents(secret), "{\"secret\": 1}\n");
            // Catches a backup or temporary file written through the linked folder.
            EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList {QStringLiteral("settings.json")});
        }
    }

    // A link already there when the file is read is not followed.
    QTemporaryDir dir;
    const QString secret = dir.filePath(QStringLiteral("secret.json"));
    saveByRename(secret, "{\"secret\": 1}\n");
    const QString folder = dir.filePath(QStringLiteral(".claude"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), user, group), 0);
    ASSERT_TRUE(QFile::link(secret, folder + QStringLiteral("/settings.json")));
    QString why;
    // The refusal comes from the read itself, so there is no snapshot that a replacement could
    // start from.
    EXPECT_FALSE(JSONSettingsFile::read(folder + QStringLiteral("/settings.json"), &why));
    EXPECT_TRUE(why.contains(QStringLiteral("symbolic link"))) << why.toStdString();
}

TEST(JSONSettingsFile, AReadOnlyFileIsRefusedWhoeverRunsIt)
{
    // Decided by the mode bits: root, whom the system lets write anything,
    // leaves a read-only file alone as its owner would.
    const bool root = geteuid() == 0;
    // Only the owner's write bit decides: 0464 lets the group write but not the owner, and is
    // refused. Replacing by rename needs write permission on the folder, not on the file, so the
    // system alone would not keep a read-only file from being replaced.
    const struct {
        mode_t mode;
        bool othersFile; // owned by another user (root only)
        bool writable;
    } cases[] = {
        {0644, false, true},
        {0444, false, false},
        {0400, false, false},
        {0444, true, false},
        {0464, true, false},
        {0644, true, true},
    };
    for (const auto& c : cases) {
        // Only root can give a file to another user, so these rows are left out for others.
        if (c.othersFile && !root)
            continue;
        SCOPED_TRACE(QStringLiteral("%1%2").arg(c.mode, 0, 8).arg(c.othersFile ? " of another user" : "").toStdString());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        saveByRename(path, "{}\n");
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        if (c.othersFile) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
        QString why;
        const std::optional<JSONSettingsFile::Snapshot> snapshot = JSONSettingsFile::read(path, &why);
        ASSERT_TRUE(snapshot) << why.toStdString();
        // Reading a read-only file succeeds; the snapshot carries the reason it may not be
        // written, and an empty text means it may.
        EXPECT_EQ(snapshot->notWritable.isEmpty(), c.writable) << snapshot->notWritable.toStdString();
        const std::optional<JSONSettingsFile::WriteError> written = JSONSettingsFile::replace(path, *snapshot, "{\"a\": 1}\n", {});
        EXPECT_EQ(!written, c.writable);
        // A refusal must also leave the old bytes in place.
        EXPECT_EQ(contents(path), c.writable ? "{\"a\": 1}\n" : "{}\n");
    }
}

TEST(JSONSettingsFile, EveryReasonAFileIsNoSettingsObjectIsToldAsItself)
{
    using Problem = JSONSettingsFile::Problem;
    // The first three rows have readable bytes that are no settings object; the others are refused
    // for what kind of file they are or for their size. A FIFO has no writer here, so a plain
    // blocking open would hang the test.
    const struct {
        const char* what;
        std::function<void(const QString&)> make;
        Problem problem;
        const char* says;
    } cases[] = {
        {"an array", [](const QString& p) { saveByRename(p, "[1, 2, 3]\n"); }, Problem::notObject, "not an object"},
        {"broken text", [](const QString& p) { saveByRename(p, "{\"a\": \n"); }, Problem::notJSON, "not valid JSON"},
        {"not UTF-8", [](const QString& p) { saveByRename(p, "{\"a\": \"\xff\xfe\"}\n"); }, Problem::notUTF8, "not UTF-8"},
        {"a FIFO", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
            Problem::notRegularFile, "not a regular file"},
        {"65 MiB", [](const QString& p) {
             saveByRename(p, "{}");
             // truncate makes the file longer without writing data, so on file systems with sparse
             // files it takes hardly any disk space.
             ASSERT_EQ(::truncate(QFile::encodeName(p).constData(), 65 * 1024 * 1024), 0);
         },
            Problem::tooLarge, "larger than 64 MiB"},
        {"10 GiB", [](const QString& p) {
             saveByRename(p, "{}");
             // The LL suffix makes the product 64 bits wide; 10 GiB does not fit in a 32-bit int.
             ASSERT_EQ(::truncate(QFile::encodeName(p).constData(), 10LL * 1024 * 1024 * 1024), 0);
         },
            Problem::tooLarge, "larger than 64 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        c.make(path);
        QString why;
        // Starts as a value that no row expects, so a problem that was not reported fails the
        // comparison.
        Problem problem = Problem::cannotRead;
        const std::optional<JSONSettingsFile::Snapshot> snapshot = JSONSettingsFile::read(path, &why, &problem);
        // Problems with the file can end the read without a snapshot, while problems with its text
        // may show only when the snapshot is parsed. Either way the same two variables hold the
        // answer.
        if (snapshot) {
            EXPECT_FALSE(JSONSettingsFile::object(path, *snapshot, &why, &problem));
        }
        EXPECT_EQ(problem, c.problem);
        EXPECT_TRUE(why.contains(QLatin1String(c.says))) << why.toStdString();
    }

    // Caught half written by another program: the text read is not what the
    // file holds by the time it is found to be no object.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    saveInPlace(path, "{\"model\": \"op");
    QString why;
    Problem problem = Problem::cannotRead;
    const std::optional<JSONSettingsFile::Snapshot> snapshot = JSONSettingsFile::read(path, &why, &problem);
    ASSERT_TRUE(snapshot);
    // This write has to come between read and object. Had the file stayed as it was, the cut-off
    // text would be plain bad JSON, like the "broken text" row.
    saveInPlace(path, "{\"model\": \"opus\"}\n");
    EXPECT_FALSE(JSONSettingsFile::object(path, *snapshot, &why, &problem));
    EXPECT_EQ(problem, Problem::changedWhileRead);
    EXPECT_TRUE(why.contains(QLatin1String("changed while Pomarel was reading it"))) << why.toStdString();
}
