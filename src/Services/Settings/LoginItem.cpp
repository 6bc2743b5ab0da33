/*
 * Turns starting at login on or off by writing or deleting one autostart file, whose presence is
 * the only state. setEnabled() finds the running executable, checks its path, makes the folder if
 * needed and writes the text from desktopEntry(), which escapes the path through execArgument().
 */
#include "Services/Settings/LoginItem.h"

#include "Platform/AtomicFile.h"
#include "Platform/XdgPaths.h"
#include "Services/Settings/SecretStores.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace pomarel::LoginItem {

namespace {

// One argument of an Exec line: quoted when it holds a reserved character,
// with `"`, `` ` ``, `$` and `\` escaped inside the quotes; then the string
// escaping of the file format doubles every backslash, and `%` becomes `%%`
// so that it is not taken for a field code.
QString execArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument has to be quoted, or it would disappear from the line.
    bool quote = argument.isEmpty();
    for (const QChar c : argument)
        quote = quote || reserved.contains(c);
    QString text;
    if (quote) {
        text += QLatin1Char('"');
        for (const QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                text += QLatin1Char('\\');
            text += c;
        }
        text += QLatin1Char('"');
    } else {
        text = argument;
    }
    // This must follow the quoting, so that the backslashes added there are doubled too. The path
    // /opt/a$b first becomes "/opt/a\$b" and then "/opt/a\\$b"; one backslash in a path ends up as
    // four.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return text;
}

// Resolves links to the real program file. The canonical path is empty when that file no longer
// exists, for example after it was deleted while running, and Qt's own idea of the path is used
// then.
QString executablePath()
{
    const QString resolved = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return resolved.isEmpty() ? QCoreApplication::applicationFilePath() : resolved;
}

} // namespace

QString desktopFilePath()
{
    return XdgPaths::configHome() + QStringLiteral("/autostart/pomarel.desktop");
}

QString desktopEntry(const QString& executable)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Version=1.0\n"
                          "Name=Pomarel\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(executable));
}

// Inert mode reports success without touching the file. The reason is optional: a null error
// pointer just drops it.
bool setEnabled(bool enabled, QString* error)
{
    if (SecretStores::isTestHost())
        return true;
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QString path = desktopFilePath();
    if (!enabled) {
        // A file that is already gone is the wanted result, so ENOENT counts as success.
        if (unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
            return fail(QStringLiteral("Cannot remove %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
        return true;
    }
    const QString executable = executablePath();
    for (const QChar c : executable) {
        // A line break or other control character cannot stand in an Exec line.
        if (c.category() == QChar::Other_Control)
            return fail(QStringLiteral("The program's path %1 cannot be started at login").arg(executable));
    }
    const QString folder = QFileInfo(path).absolutePath();
    // Only a folder made here is limited to its owner; an existing autostart folder keeps its
    // permissions.
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder)
            || !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return fail(QStringLiteral("Cannot create folder %1").arg(folder));
    }
    return AtomicFile::write(path, desktopEntry(executable).toUtf8(), error);
}

bool isEnabled()
{
    // Looks only for the file and not at its contents, so an entry naming another executable
    // counts as enabled too.
    return QFileInfo(desktopFilePath()).isFile();
}

} // namespace pomarel::LoginItem
