/*
 * Writes files so that their final name leads to the old contents or the complete new ones, not to
 * a half-written file. New contents go into an unnamed or temporarily named file in the
 * destination's own folder, get their owner, mode and a flush, and only then take the final name:
 * by rename when replacing, by hard link when creating. A writer locks its file while it is open,
 * which is how the cleanup of leftover temporaries tells one in use from an abandoned one. Most
 * steps work on an open folder descriptor, so renaming that folder meanwhile does not redirect
 * them.
 */
#include "Platform/AtomicFile.h"

#include "Platform/Descriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pomarel::AtomicFile {

namespace {

// Reads errno, so it has to run before any other call that may change it.
QString reason()
{
    return QString::fromLocal8Bit(strerror(errno));
}

std::function<void(Step, const QString&)>& stepObserver()
{
    static std::function<void(Step, const QString&)> observer;
    return observer;
}

void reached(Step step, const QString& name)
{
    if (const auto& observer = stepObserver())
        observer(step, name);
}

bool writeAll(int fd, const QByteArray& data)
{
    const char* cursor = data.constData();
    qsizetype left = data.size();
    // One write may take fewer bytes than offered: if 60 of 100 are taken, the next round offers
    // the remaining 40. A call interrupted by a signal is simply repeated.
    while (left > 0) {
        const ssize_t written = ::write(fd, cursor, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        cursor += written;
        left -= written;
    }
    return true;
}

const QString temporaryMark = QStringLiteral(".pomarel-tmp.");
constexpr int temporaryLetters = 6;

// `.<name>.pomarel-tmp.` and six random letters or digits.
QByteArray temporaryName(const QString& name)
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray tail(temporaryLetters, Qt::Uninitialized);
    // sizeof counts the literal's terminating zero and bounded excludes its upper limit, so the
    // index runs from 0 to 61.
    for (char& letter : tail)
        letter = letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
    return QFile::encodeName(u'.' + name + temporaryMark) + tail;
}

// Gives the open file `fd` a temporary name of its own in `folder`; the name,
// or nothing (errno set).
std::optional<QByteArray> nameTemporarily(int folder, int fd, const QString& name)
{
    // An unnamed file has no path to link from, but its /proc entry leads to it; AT_SYMLINK_FOLLOW
    // makes linkat link the file instead of that entry.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temp = temporaryName(name);
        if (linkat(AT_FDCWD, self.constData(), folder, temp.constData(), AT_SYMLINK_FOLLOW) == 0)
            return temp;
        // Only a name collision is worth another random name; other errors end the attempt with
        // errno left for the caller.
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

// A new file in `folder` open for writing, locked for as long as it is open
// (removeStaleTemporaries leaves it alone): unnamed, which vanishes by itself
// when the writer dies, or, on file systems without unnamed files, under a
// temporary name then set in `temp`. -1 (errno set) when it cannot be made.
int openNew(int folder, const QString& name, QByteArray* temp)
{
    // Mode 0600 keeps the contents private to the user until fillNew sets the final mode.
    int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    // These errors can mean that unnamed files are not supported: a kernel that does not know the
    // flag, for instance, sees a folder opened for writing and answers EISDIR. Other errors, such
    // as a missing permission, are returned without trying a named file.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            *temp = temporaryName(name);
            fd = ::openat(folder, temp->constData(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        // Callers take a non-empty `temp` to mean that a name exists which they have to remove.
        if (fd < 0)
            temp->clear();
    }
    if (fd >= 0)
        flock(fd, LOCK_EX);
    return fd;
}

// Gives the new file `fd` its owner (when set) and exactly `mode` (whatever the
// umask), then its contents through `fill`, and flushes it to disk. The
// reason on failure.
QString fillNew(int fd, const std::optional<Owner>& owner, mode_t mode, const std::function<QString(int fd)>& fill)
{
    // The owner is set before the mode, because a change of owner can clear the set-user-ID and
    // set-group-ID bits.
    if (owner && fchown(fd, owner->user, owner->group) != 0)
        return reason();
    if (fchmod(fd, mode) != 0)
        return reason();
    QString why = fill(fd);
    // Flushed before the caller gives the file its final name; otherwise a crash could leave that
    // name on a file whose data had not reached the disk.
    if (why.isEmpty() && fsync(fd) != 0)
        why = reason();
    return why;
}

// Device and inode identify the file itself; size and modification time, to the nanosecond, reveal
// a change of its contents.
ForeignFile::Stamp stampOf(const struct stat& st)
{
    return {ForeignFile::Time(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)),
        qint64(st.st_size), quint64(st.st_dev), quint64(st.st_ino)};
}

// Makes `name` in `folder` as createNew describes, with contents written by
// `fill`, which gives the reason when it fails.
CreateOutcome createWith(int folder, const QString& name, mode_t mode, const std::optional<Owner>& owner,
    const QString& shownAs, QString* error, const std::function<QString(int fd)>& fill)
{
    const QByteArray encoded = QFile::encodeName(name);
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("Cannot create %1: %2").arg(shownAs, why);
        return CreateOutcome::failed;
    };
    struct stat info { };
    // An early answer that saves writing the contents in vain; the link further down is what
    // decides. As links are not followed, a link that leads nowhere also counts as existing.
    if (fstatat(folder, encoded.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return CreateOutcome::exists;
    QByteArray temp;
    Descriptor fd(openNew(folder, name, &temp));
    if (fd.get() < 0)
        return fail(reason());
    QString why = fillNew(fd.get(), owner, mode, fill);
    // Naming the finished file never replaces what appeared there meanwhile.
    int named = -1;
    int namingError = 0;
    if (why.isEmpty()) {
        if (temp.isEmpty()) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd.get());
            named = linkat(AT_FDCWD, self.constData(), folder, encoded.constData(), AT_SYMLINK_FOLLOW);
        } else {
            named = linkat(folder, temp.constData(), folder, encoded.constData(), 0);
        }
        // Saved at once, because the unlink and close below may overwrite errno.
        namingError = errno;
        if (named != 0)
            why = QString::fromLocal8Bit(strerror(namingError));
    }
    // After a successful link the file has two names, and this drops the temporary one; after a
    // failure it removes the unfinished file.
    if (!temp.isEmpty())
        unlinkat(folder, temp.constData(), 0);
    if (!fd.close() && why.isEmpty())
        why = reason();
    if (named == 0) {
        reached(Step::created, name);
        fsync(folder);
        return CreateOutcome::created;
    }
    // Something took the name between the first look and the link. The caller gets the same
    // outcome as if it had been there from the start.
    if (namingError == EEXIST)
        return CreateOutcome::exists;
    return fail(why);
}

// The folder holding `path`, open; -1 (errno set) when it cannot be opened.
int openFolderOf(const QString& path)
{
    return ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

void setStepObserver(std::function<void(Step step, const QString& name)> observer)
{
    stepObserver() = std::move(observer);
}

WriteOutcome replaceAt(int folder, const QString& name, const QByteArray& data, const Replacement& how,
    const QString& shownAs, QString* error, ForeignFile::Stamp* written)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return WriteOutcome::failed;
    };
    // Already changed: no need to write and flush a file only to drop it.
    if (how.stillCurrent && !how.stillCurrent())
        return WriteOutcome::declined;
    const QByteArray encoded = QFile::encodeName(name);
    QByteArray temp;
    Descriptor fd(openNew(folder, name, &temp));
    if (fd.get() < 0)
        return fail(QStringLiteral("Cannot write %1: %2").arg(shownAs, reason()));
    // An unnamed file needs no removal, as it vanishes when `fd` closes; only a temporary name has
    // to be taken away.
    auto discard = [&] {
        if (!temp.isEmpty())
            unlinkat(folder, temp.constData(), 0);
    };
    const QString why
        = fillNew(fd.get(), how.owner, how.mode, [&data](int out) { return writeAll(out, data) ? QString() : reason(); });
    // The stamp data comes from the descriptor before the rename, so it describes the file written
    // here and not one that another program puts under the name afterwards.
    struct stat st { };
    if (!why.isEmpty() || fstat(fd.get(), &st) != 0) {
        // The reason is read before discard, whose unlink may change errno.
        const QString failure = why.isEmpty() ? reason() : why;
        discard();
        return fail(QStringLiteral("Cannot write %1: %2").arg(shownAs, failure));
    }
    reached(Step::written, name);
    // Unlike a hard link, a rename can replace an existing file, but it needs a name to start
    // from. The unnamed file gets one only now that it is complete, so a crash during the long
    // write leaves nothing behind.
    if (temp.isEmpty()) {
        const std::optional<QByteArray> named = nameTemporarily(folder, fd.get(), name);
        if (!named)
            return fail(QStringLiteral("Cannot write %1: %2").arg(shownAs, reason()));
        temp = *named;
    }
    // Asked a second time because writing and flushing take a while: a target found changed by now
    // is kept and the new file dropped.
    if (how.stillCurrent && !how.stillCurrent()) {
        discard();
        return WriteOutcome::declined;
    }
    if (renameat(folder, temp.constData(), folder, encoded.constData()) != 0) {
        const QString renameWhy = reason();
        discard();
        return fail(QStringLiteral("Cannot replace %1: %2").arg(shownAs, renameWhy));
    }
    reached(Step::replaced, name);
    // Filled in before the folder is flushed, so the caller has the stamp even if that flush
    // fails: the new file is already in place.
    if (written)
        *written = stampOf(st);
    // Make the rename itself durable: until the folder is flushed, a crash
    // may bring the old contents back, so a failure here is a failed write.
    if (fsync(folder) != 0)
        return fail(QStringLiteral("Cannot make the new %1 last: %2").arg(shownAs, reason()));
    return WriteOutcome::written;
}

bool write(const QString& path, const QByteArray& data, QString* error, mode_t mode, ForeignFile::Stamp* written)
{
    const Descriptor folder(openFolderOf(path));
    if (folder.get() < 0) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(path, reason());
        return false;
    }
    Replacement how;
    how.mode = mode;
    return replaceAt(folder.get(), QFileInfo(path).fileName(), data, how, path, error, written)
        == WriteOutcome::written;
}

std::optional<QString> linkTarget(const QString& path, QString* error)
{
    // As the kernel does, give up after 40 links.
    QString current = path;
    for (int hop = 0; hop < 40; ++hop) {
        const QByteArray encoded = QFile::encodeName(current);
        struct stat info { };
        // Whatever is not a link ends the walk, and so does a path that lstat cannot examine. A
        // link to a missing file therefore gives the missing file's path, not an error.
        if (lstat(encoded.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        // Some file systems, /proc among them, report size 0 for a link, so 4095 is assumed then.
        // The extra byte exposes a cut: readlink shortens silently, and a result that fills the
        // whole buffer may be incomplete.
        QByteArray target(qsizetype(info.st_size > 0 ? info.st_size : 4095) + 1, Qt::Uninitialized);
        const ssize_t length = readlink(encoded.constData(), target.data(), size_t(target.size()));
        if (length < 0 || length >= target.size()) {
            if (error)
                *error = QStringLiteral("Cannot follow the link %1: %2").arg(current, reason());
            return std::nullopt;
        }
        target.truncate(length);
        const QString next = QFile::decodeName(target);
        // A relative target counts from the folder that holds the link: /a/b/link pointing to ../c
        // continues at /a/b/../c.
        current
            = next.startsWith(QLatin1Char('/')) ? next : QFileInfo(current).absolutePath() + QLatin1Char('/') + next;
    }
    if (error)
        *error = QStringLiteral("Cannot follow the link %1: too many levels of links").arg(path);
    return std::nullopt;
}

CreateOutcome createNewAt(int folder, const QString& name, const QByteArray& data, mode_t mode,
    const std::optional<Owner>& owner, const QString& shownAs, QString* error)
{
    return createWith(folder, name, mode, owner, shownAs, error,
        [&data](int fd) { return writeAll(fd, data) ? QString() : reason(); });
}

CreateOutcome createNew(const QString& path, const QByteArray& data, mode_t mode, QString* error)
{
    const Descriptor folder(openFolderOf(path));
    if (folder.get() < 0) {
        if (error)
            *error = QStringLiteral("Cannot create %1: %2").arg(path, reason());
        return CreateOutcome::failed;
    }
    return createNewAt(folder.get(), QFileInfo(path).fileName(), data, mode, std::nullopt, path, error);
}

CreateOutcome copyNew(const QString& source, const QString& path, mode_t mode, QString* error)
{
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer, which the check for
    // a regular file then turns away. O_NOFOLLOW refuses a source that is itself a link.
    const Descriptor in(
        ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) {
        if (error)
            *error = QStringLiteral("Cannot read %1: %2").arg(source, reason());
        return CreateOutcome::failed;
    }
    struct stat info { };
    if (fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        if (error)
            *error = QStringLiteral("%1 is not a regular file.").arg(source);
        return CreateOutcome::failed;
    }
    const Descriptor folder(openFolderOf(path));
    if (folder.get() < 0) {
        if (error)
            *error = QStringLiteral("Cannot create %1: %2").arg(path, reason());
        return CreateOutcome::failed;
    }
    // Reads through the descriptor checked above, so the file copied is the one found to be
    // regular, even if its name has since passed to another.
    return createWith(folder.get(), QFileInfo(path).fileName(), mode, std::nullopt, path, error,
        [fd = in.get(), &source](int out) {
            char buffer[65536];
            for (;;) {
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                // End of the source; the empty string means success to fillNew.
                if (got == 0)
                    return QString();
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    return QStringLiteral("cannot read %1: %2").arg(source, reason());
                // fromRawData wraps the buffer without copying, which is fine because writeAll is
                // done with it before the next read overwrites it.
                if (!writeAll(out, QByteArray::fromRawData(buffer, got)))
                    return reason();
            }
        });
}

// Shares the pattern of temporary files, so removeStaleTemporaries recognises a leftover folder of
// this name as well.
QString privateFolderName(const QString& name)
{
    return QFile::decodeName(temporaryName(name));
}

int holdFolder(const QString& path)
{
    return holdFolderAt(AT_FDCWD, path);
}

int holdFolderAt(int parent, const QString& name)
{
    const int fd
        = ::openat(parent, QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // With LOCK_NB a folder locked elsewhere gives -1 at once instead of a wait. On success the
    // caller owns the descriptor, and closing it ends the lock.
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// Removes every entry of the open folder `folder`, folders with what they
// hold, through descriptors only; `depth` bounds how deep it goes.
bool removeEntries(int folder, int depth)
{
    const QStringList names = ForeignFile::entryNamesAt(folder);
    bool all = true;
    for (const QString& entry : names) {
        const QByteArray name = QFile::encodeName(entry);
        // Each entry is tried as a file first; a folder refuses with EISDIR or EPERM and is
        // handled below. One that has already gone counts as removed.
        if (unlinkat(folder, name.constData(), 0) == 0 || errno == ENOENT)
            continue;
        if (errno != EISDIR && errno != EPERM) {
            all = false;
            continue;
        }
        // EPERM can also come from a file that may not be deleted; O_DIRECTORY then makes this
        // open fail, and the entry counts as not removed.
        const Descriptor inner(
            ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // The order matters, since a folder can be removed only once it is empty. A failure is
        // remembered but does not stop the loop, so the remaining entries still go. At depth 0
        // files are removed and subfolders stay.
        if (inner.get() < 0 || depth <= 0 || !removeEntries(inner.get(), depth - 1)
            || unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0)
            all = false;
    }
    return all;
}

} // namespace

bool removeFolderAt(int parent, const QString& name, int held)
{
    const QByteArray encoded = QFile::encodeName(name);
    const Descriptor opened(
        ::openat(parent, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // A folder that is already gone counts as removed; one that cannot be opened for another
    // reason, such as being a link, does not.
    if (opened.get() < 0)
        return errno == ENOENT;
    struct stat mine { };
    struct stat there { };
    // When the caller holds the folder open, the name has to lead to that same device and inode.
    // Otherwise another folder has taken the name, and it is left untouched.
    if (held >= 0
        && (fstat(held, &mine) != 0 || fstat(opened.get(), &there) != 0 || mine.st_dev != there.st_dev
            || mine.st_ino != there.st_ino))
        return false;
    constexpr int maxDepth = 32;
    const bool emptied = removeEntries(opened.get(), maxDepth);
    // A folder, never followed as a link, and only once empty.
    return unlinkat(parent, encoded.constData(), AT_REMOVEDIR) == 0 && emptied;
}

QStringList removeStaleTemporaries(const QString& folder)
{
    // Matches names as temporaryName builds them, such as .notes.txt.pomarel-tmp.aB3x9Z; five or
    // seven characters at the end would not match.
    static const QRegularExpression ours(QStringLiteral("^\\..+%1[A-Za-z0-9]{%2}$")
                                             .arg(QRegularExpression::escape(temporaryMark))
                                             .arg(temporaryLetters));
    QStringList removed;
    const Descriptor dir(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return removed;
    for (const QString& name : ForeignFile::entryNamesAt(dir.get())) {
        if (!ours.match(name).hasMatch())
            continue;
        const QByteArray encoded = QFile::encodeName(name);
        struct stat before { };
        if (fstatat(dir.get(), encoded.constData(), &before, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const bool isFolder = S_ISDIR(before.st_mode);
        if (!isFolder && !S_ISREG(before.st_mode))
            continue;
        // A writer holds its lock for as long as the name exists.
        const Descriptor held(::openat(dir.get(), encoded.constData(),
            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0)));
        // The name may have changed hands between the look and the open, so device and inode are
        // compared once more. A lock still held by a writer makes flock fail at once, and the
        // entry is skipped.
        struct stat opened { };
        if (held.get() < 0 || flock(held.get(), LOCK_EX | LOCK_NB) != 0 || fstat(held.get(), &opened) != 0
            || opened.st_ino != before.st_ino || opened.st_dev != before.st_dev)
            continue;
        // From here the name may name something else: nothing is done by
        // path, and a link is never followed.
        reached(Step::removing, name);
        // `held` stays open through the removal, so the lock lasts until the entry is dealt with.
        const bool gone = isFolder ? removeFolderAt(dir.get(), name, held.get())
                                   : unlinkat(dir.get(), encoded.constData(), 0) == 0;
        if (gone)
            removed.append(name);
    }
    return removed;
}

} // namespace pomarel::AtomicFile
