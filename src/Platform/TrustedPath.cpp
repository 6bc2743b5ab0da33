/*
 * Walks a path from the root folder down, resolving links itself, and stops with a translated
 * reason at the first component that fails. Two lists carry the walk: the components still to
 * visit and those already resolved. A link's target is put in front of the first list, so its
 * components pass the same checks.
 */
#include "Platform/TrustedPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace pomarel::TrustedPath {

namespace {

// This file's texts, translated under the context "TrustedPath".
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(TrustedPath)
};

QString joined(const QStringList& components)
{
    return u'/' + components.join(u'/');
}

} // namespace

std::optional<QString> whyNotRootsOwn(const QString& path)
{
    const QString absolute = path.startsWith(u'/') ? path : QDir::currentPath() + u'/' + path;
    QStringList remaining = absolute.split(u'/', Qt::SkipEmptyParts);
    QStringList walked;
    // The kernel's own limit on links in one lookup.
    int links = 0;
    // The first round takes no component, so "/" itself is examined before anything in it.
    for (bool first = true; first || !remaining.isEmpty(); first = false) {
        if (!first) {
            const QString component = remaining.takeFirst();
            if (component == u'.')
                continue;
            // Links in `walked` are already resolved, so dropping the last name gives the real
            // parent; at "/" nothing is dropped.
            if (component == QLatin1String("..")) {
                if (!walked.isEmpty())
                    walked.removeLast();
                continue;
            }
            walked.append(component);
        }
        // Every folder above was found root's own and closed to others, so
        // what this path names cannot change under the walk.
        const QString here = joined(walked);
        struct stat info { };
        if (::lstat(QFile::encodeName(here).constData(), &info) != 0) {
            if (errno == ENOENT)
                return std::nullopt;
            return Tr::tr("%1 cannot be examined: %2").arg(here, QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (info.st_uid != 0) {
            return S_ISLNK(info.st_mode) ? Tr::tr("%1 is a symbolic link of user %2").arg(here).arg(info.st_uid)
                                         : Tr::tr("%1 belongs to user %2").arg(here).arg(info.st_uid);
        }
        if (S_ISLNK(info.st_mode)) {
            if (++links > 40)
                return Tr::tr("%1 leads through too many symbolic links").arg(path);
            // One byte more than the expected length: a result that fills the buffer may have been
            // cut short and is refused.
            QByteArray target(qsizetype(info.st_size > 0 ? info.st_size : 4095) + 1, Qt::Uninitialized);
            const ssize_t length = ::readlink(QFile::encodeName(here).constData(), target.data(), size_t(target.size()));
            if (length < 0 || length >= target.size())
                return Tr::tr("%1 cannot be examined: %2").arg(here, QString::fromLocal8Bit(std::strerror(errno)));
            target.truncate(length);
            const QString next = QFile::decodeName(target);
            // With /a/b/c where b links to ../d, `walked` goes back to /a and `remaining` becomes
            // .., d, c, so the walk goes on to /d and then /d/c.
            walked.removeLast();
            if (next.startsWith(u'/'))
                walked.clear();
            remaining = next.split(u'/', Qt::SkipEmptyParts) + remaining;
            continue;
        }
        const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // A folder of mode 1777 passes and one of mode 0777 does not; on a plain file the sticky
        // bit excuses nothing.
        if (othersWrite && !(S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX)))
            return Tr::tr("others may write %1").arg(here);
    }
    return std::nullopt;
}

} // namespace pomarel::TrustedPath
