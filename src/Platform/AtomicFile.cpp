#include "Platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace pomarel::AtomicFile {

namespace {

QString reason()
{
    return QString::fromLocal8Bit(strerror(errno));
}

bool writeAll(int fd, const QByteArray& data)
{
    const char* cursor = data.constData();
    qsizetype left = data.size();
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

// Makes a new or changed name in `folder` durable; false when the folder
// cannot be flushed.
bool syncFolder(const QByteArray& folder)
{
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool synced = fsync(dir) == 0;
    ::close(dir);
    return synced;
}

// Sets the mode of a freshly created file (exactly, whatever the umask), writes
// `data`, flushes it to disk and closes the file. The reason on failure.
std::optional<QString> fill(int fd, mode_t mode, const QByteArray& data)
{
    bool ok = fchmod(fd, mode) == 0 && writeAll(fd, data) && fsync(fd) == 0;
    QString why = ok ? QString() : reason();
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = reason();
    }
    return ok ? std::nullopt : std::optional(why);
}

// Makes `path` as createNew describes, with contents written by `fill`, which
// gives the reason when it fails.
CreateOutcome createWith(
    const QString& path, mode_t mode, QString* error, const std::function<QString(int fd)>& fill)
{
    const QByteArray encoded = QFile::encodeName(path);
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("Cannot create %1: %2").arg(path, why);
        return CreateOutcome::failed;
    };
    struct stat info { };
    if (lstat(encoded.constData(), &info) == 0)
        return CreateOutcome::exists;
    const QFileInfo place(path);
    const QByteArray folder = QFile::encodeName(place.absolutePath());
    // An unnamed file vanishes by itself when the writer dies; a temporary
    // name is the fallback on file systems without them.
    QByteArray temp;
    int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        temp = folder + "/." + QFile::encodeName(place.fileName()) + ".XXXXXX";
        fd = mkostemp(temp.data(), O_CLOEXEC);
    }
    if (fd < 0)
        return fail(reason());
    QString why = fchmod(fd, mode) == 0 ? fill(fd) : reason();
    if (why.isEmpty() && fsync(fd) != 0)
        why = reason();
    // Naming the finished file never replaces what appeared there meanwhile.
    int named = -1;
    int namingError = 0;
    if (why.isEmpty()) {
        if (temp.isEmpty()) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
            named = linkat(AT_FDCWD, self.constData(), AT_FDCWD, encoded.constData(), AT_SYMLINK_FOLLOW);
        } else {
            named = link(temp.constData(), encoded.constData());
        }
        namingError = errno;
        if (named != 0)
            why = QString::fromLocal8Bit(strerror(namingError));
    }
    if (!temp.isEmpty())
        unlink(temp.constData());
    if (::close(fd) != 0 && why.isEmpty())
        why = reason();
    if (named == 0) {
        syncFolder(folder);
        return CreateOutcome::created;
    }
    if (namingError == EEXIST)
        return CreateOutcome::exists;
    return fail(why);
}

} // namespace

bool write(const QString& path, const QByteArray& data, QString* error, mode_t mode)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(QStringLiteral("Cannot write %1: %2").arg(path, reason()));
    if (const std::optional<QString> why = fill(fd, mode, data)) {
        unlink(temp.constData());
        return fail(QStringLiteral("Cannot write %1: %2").arg(path, *why));
    }
    if (rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        const QString renameWhy = reason();
        unlink(temp.constData());
        return fail(QStringLiteral("Cannot replace %1: %2").arg(path, renameWhy));
    }
    // Make the rename itself durable: until the folder is flushed, a crash
    // may bring the old contents back, so a failure here is a failed write.
    if (!syncFolder(QFile::encodeName(QFileInfo(path).absolutePath())))
        return fail(QStringLiteral("Cannot make the new %1 last: %2").arg(path, reason()));
    return true;
}

std::optional<QString> linkTarget(const QString& path, QString* error)
{
    // As the kernel does, give up after 40 links.
    QString current = path;
    for (int hop = 0; hop < 40; ++hop) {
        const QByteArray encoded = QFile::encodeName(current);
        struct stat info { };
        if (lstat(encoded.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        QByteArray target(qsizetype(info.st_size > 0 ? info.st_size : 4095) + 1, Qt::Uninitialized);
        const ssize_t length = readlink(encoded.constData(), target.data(), size_t(target.size()));
        if (length < 0 || length >= target.size()) {
            if (error)
                *error = QStringLiteral("Cannot follow the link %1: %2").arg(current, reason());
            return std::nullopt;
        }
        target.truncate(length);
        const QString next = QFile::decodeName(target);
        current
            = next.startsWith(QLatin1Char('/')) ? next : QFileInfo(current).absolutePath() + QLatin1Char('/') + next;
    }
    if (error)
        *error = QStringLiteral("Cannot follow the link %1: too many levels of links").arg(path);
    return std::nullopt;
}

CreateOutcome createNew(const QString& path, const QByteArray& data, mode_t mode, QString* error)
{
    return createWith(path, mode, error, [&data](int fd) { return writeAll(fd, data) ? QString() : reason(); });
}

CreateOutcome copyNew(const QString& source, const QString& path, mode_t mode, QString* error)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        if (error)
            *error = QStringLiteral("Cannot read %1: %2").arg(source, reason());
        return CreateOutcome::failed;
    }
    struct stat info { };
    if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        if (error)
            *error = QStringLiteral("%1 is not a regular file.").arg(source);
        return CreateOutcome::failed;
    }
    const CreateOutcome outcome = createWith(path, mode, error, [in, &source](int out) {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(in, buffer, sizeof buffer);
            if (got == 0)
                return QString();
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return QStringLiteral("cannot read %1: %2").arg(source, reason());
            if (!writeAll(out, QByteArray::fromRawData(buffer, got)))
                return reason();
        }
    });
    ::close(in);
    return outcome;
}

} // namespace pomarel::AtomicFile
