#include "Services/Settings/UserDefaults.h"

#include "Platform/XdgPaths.h"
#include "Services/Settings/SecretStores.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <cerrno>
#include <fcntl.h>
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

std::unique_ptr<QSettings> open(const QString& path)
{
    QString error;
    if (!XdgPaths::ensurePrivateDir(QFileInfo(path).absolutePath(), &error))
        qCWarning(lcDefaults).noquote() << "Pomarel: settings folder:" << error;
    // Create the file owner-only before the settings library writes it; it
    // keeps an existing file's mode when it replaces the file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
    else
        qCWarning(lcDefaults).noquote() << "Pomarel: cannot create settings file" << path;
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
