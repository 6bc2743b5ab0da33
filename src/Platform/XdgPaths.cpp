/*
 * Works out the user's base folders from the environment, with fallbacks, and derives the
 * application's own folders from them. The path functions read the environment on each call and
 * touch no folder; only ensurePrivateDir creates or changes one. Callers that need a folder to
 * exist must pass its path there first.
 */
#include "Platform/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pomarel::XdgPaths {

namespace {

// An unset variable reads as empty and so takes the same path as a relative one: the result is
// empty and the caller falls back. A value such as "/data//x/" is cleaned to "/data/x".
QString absoluteFromEnv(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    // The XDG rules say relative values are invalid and must be ignored.
    return value.startsWith(QLatin1Char('/')) ? QDir::cleanPath(value) : QString();
}

} // namespace

QString home()
{
    QString value = absoluteFromEnv("HOME");
    if (!value.isEmpty())
        return value;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return QFile::decodeName(pw->pw_dir);
    return QStringLiteral("/");
}

QString configHome()
{
    const QString value = absoluteFromEnv("XDG_CONFIG_HOME");
    return value.isEmpty() ? home() + QStringLiteral("/.config") : value;
}

QString dataHome()
{
    const QString value = absoluteFromEnv("XDG_DATA_HOME");
    return value.isEmpty() ? home() + QStringLiteral("/.local/share") : value;
}

QString cacheHome()
{
    const QString value = absoluteFromEnv("XDG_CACHE_HOME");
    return value.isEmpty() ? home() + QStringLiteral("/.cache") : value;
}

QString runtimeDir()
{
    return absoluteFromEnv("XDG_RUNTIME_DIR");
}

QString appSupport()
{
    return dataHome() + QStringLiteral("/Pomarel");
}

QString appConfig()
{
    return configHome() + QStringLiteral("/Pomarel");
}

bool ensurePrivateDir(const QString& path, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // lstat does not follow a link, so a link to a folder fails the folder test below.
    if (lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            return fail(QStringLiteral("Cannot read folder %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
        const QString parent = QFileInfo(path).absolutePath();
        // Missing parents get default permissions; only the last folder is made private.
        if (parent != path && !QDir().mkpath(parent))
            return fail(QStringLiteral("Cannot create folder %1").arg(parent));
        // EEXIST means something else created the path since the first look. It is accepted here
        // because the checks below examine whatever is there now.
        if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return fail(QStringLiteral("Cannot create folder %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
        if (lstat(native.constData(), &st) != 0)
            return fail(QStringLiteral("Cannot read folder %1").arg(path));
    }
    if (!S_ISDIR(st.st_mode))
        return fail(QStringLiteral("%1 is not a folder").arg(path));
    if (st.st_uid != geteuid())
        return fail(QStringLiteral("%1 belongs to another user").arg(path));
    // The mask includes the setuid, setgid and sticky bits, so 02700 is reset to 0700 too, while a
    // folder already at 0700 is left untouched.
    if ((st.st_mode & 07777) != 0700 && chmod(native.constData(), 0700) != 0)
        return fail(QStringLiteral("Cannot make %1 private: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    return true;
}

} // namespace pomarel::XdgPaths
