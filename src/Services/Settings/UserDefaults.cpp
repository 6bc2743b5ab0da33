#include "Services/Settings/UserDefaults.h"

#include "Platform/XdgPaths.h"
#include "Services/Settings/SecretStores.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcDefaults, "pomarel.settings")

namespace pomarel::UserDefaults {

QString standardPath()
{
    return XdgPaths::appConfig() + QStringLiteral("/Pomarel.conf");
}

QString testHostPath()
{
    return XdgPaths::appConfig() + QStringLiteral("/com.tesrok.pomarel.testhost.conf");
}

namespace {

// Why the settings file at `path` may not be read and written, or nothing
// when it may: it is missing (and is then made, owner-only, so the settings
// library's later writes keep that mode), a regular file of a settings
// file's size, or a link to one (written through, keeping the link).
std::optional<QString> refusal(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st { };
    if (::stat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            return QString::fromLocal8Bit(std::strerror(errno));
        struct stat link { };
        if (::lstat(native.constData(), &link) == 0)
            return QStringLiteral("a symbolic link to nothing");
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (errno != EEXIST) {
            qCWarning(lcDefaults).noquote() << "Pomarel: cannot create settings file" << path;
            return std::nullopt; // nothing there to spoil: the settings library reports its own failure
        }
        if (::stat(native.constData(), &st) != 0)
            return QString::fromLocal8Bit(std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("not a regular file");
    if (st.st_size > maxFileBytes)
        return QStringLiteral("larger than %1 bytes").arg(maxFileBytes);
    return std::nullopt;
}

// Settings that start empty and are kept where no one else looks, for a
// run whose own file was refused.
std::unique_ptr<QSettings> scratch()
{
    static QTemporaryDir folder;
    static int made = 0;
    return std::make_unique<QSettings>(
        folder.filePath(QStringLiteral("refused-%1.conf").arg(++made)), QSettings::IniFormat);
}

} // namespace

std::unique_ptr<QSettings> open(const QString& path)
{
    QString error;
    if (!XdgPaths::ensurePrivateDir(QFileInfo(path).absolutePath(), &error))
        qCWarning(lcDefaults).noquote() << "Pomarel: settings folder:" << error;
    // The settings library opens and reads the file blocking on the main
    // thread, and replaces whatever is there when it saves: what is there is
    // looked at first, never opened.
    if (const std::optional<QString> why = refusal(path)) {
        qCWarning(lcDefaults).noquote() << "Pomarel: not using the settings file" << path << '(' + *why + ')'
                                        << "- running on default settings, which are not saved";
        return scratch();
    }
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

QSettings* standard()
{
    static const std::unique_ptr<QSettings> settings = open(standardPath());
    return settings.get();
}

QSettings* app()
{
    static QSettings* const settings = [] {
        if (!SecretStores::isTestHost())
            return standard();
        static std::unique_ptr<QSettings> suite;
        QFile::remove(testHostPath());
        suite = open(testHostPath());
        suite->clear();
        return suite.get();
    }();
    return settings;
}

} // namespace pomarel::UserDefaults
