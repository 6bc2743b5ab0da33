#include "Platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
    // Make the rename itself durable.
    const int dir
        = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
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
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST)
            return CreateOutcome::exists;
        if (error)
            *error = QStringLiteral("Cannot create %1: %2").arg(path, reason());
        return CreateOutcome::failed;
    }
    if (const std::optional<QString> why = fill(fd, mode, data)) {
        unlink(encoded.constData());
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(path, *why);
        return CreateOutcome::failed;
    }
    return CreateOutcome::created;
}

} // namespace pomarel::AtomicFile
