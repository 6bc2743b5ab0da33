/*
 * Builds a small home tree in a temporary folder and points HOME and five XDG variables into it,
 * then restores them. The environment belongs to the whole process, so objects whose lives overlap
 * must end in reverse order.
 */
#include "Support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace pomarel::test {

namespace {
const char* const kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                  "XDG_RUNTIME_DIR"};
}

TempHome::TempHome()
{
    for (const char* name : kVariables) {
        // Set and unset variables are kept in separate lists, so that one set to an empty value
        // comes back empty and one that was unset is removed again.
        if (qEnvironmentVariableIsSet(name))
            m_saved.append({name, qgetenv(name)});
        else
            m_unset.append(name);
    }
    const QString root = m_dir.path();
    QDir(root).mkpath(QStringLiteral(".config"));
    QDir(root).mkpath(QStringLiteral(".local/share"));
    QDir(root).mkpath(QStringLiteral(".cache"));
    QDir(root).mkpath(QStringLiteral(".local/state"));
    QDir(root).mkpath(QStringLiteral("run"));
    // The XDG rules want the runtime folder open to its owner alone, mode 0700.
    QFile::setPermissions(root + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", root.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/.cache")).toLocal8Bit());
    qputenv("XDG_STATE_HOME", (root + QStringLiteral("/.local/state")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/run")).toLocal8Bit());
}

TempHome::~TempHome()
{
    for (const auto& [name, value] : m_saved)
        qputenv(name.constData(), value);
    for (const QByteArray& name : m_unset)
        qunsetenv(name.constData());
}

void TempHome::write(const QString& relative, const QByteArray& contents) const
{
    const QString target = file(relative);
    // For "a/b/c.txt" this creates "a/b" under the home.
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile out(target);
    // An existing file is replaced. A failed open ends the whole program through qFatal.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(target));
    out.write(contents);
}

} // namespace pomarel::test
