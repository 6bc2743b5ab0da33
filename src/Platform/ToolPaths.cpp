/*
 * Finds the external programs by fixed absolute paths, without consulting PATH. Each tool has a
 * built-in list of places, which a process-wide table of overrides can replace; find() walks the
 * list in order and returns the first file that passes its checks. One mutex guards the table, so
 * overrides may be set and read from different threads.
 */
#include "Platform/ToolPaths.h"

#include <QFile>
#include <QHash>
#include <QMutex>

#include <sys/stat.h>
#include <unistd.h>

namespace pomarel::ToolPaths {

namespace {

// Built on first use, as the table below is, so neither depends on the order in which static
// objects of other source files are initialised.
QMutex& overridesLock()
{
    static QMutex lock;
    return lock;
}

QHash<int, QStringList>& overrides()
{
    static QHash<int, QStringList> table;
    return table;
}

QStringList defaults(Tool tool)
{
    switch (tool) {
    case Tool::Lsof:
        return {QStringLiteral("/usr/bin/lsof"), QStringLiteral("/usr/sbin/lsof")};
    case Tool::Docker:
        return {QStringLiteral("/usr/bin/docker"), QStringLiteral("/usr/local/bin/docker")};
    case Tool::Tmux:
        return {QStringLiteral("/usr/bin/tmux"), QStringLiteral("/usr/local/bin/tmux")};
    case Tool::Screen:
        return {QStringLiteral("/usr/bin/screen")};
    case Tool::Zellij:
        return {QStringLiteral("/usr/bin/zellij"), QStringLiteral("/usr/local/bin/zellij")};
    case Tool::Wezterm:
        return {QStringLiteral("/usr/bin/wezterm"), QStringLiteral("/usr/local/bin/wezterm")};
    case Tool::Kitty:
        return {QStringLiteral("/usr/bin/kitty"), QStringLiteral("/usr/local/bin/kitty")};
    case Tool::Nc:
        return {QStringLiteral("/usr/bin/nc")};
    case Tool::Git:
        return {QStringLiteral("/usr/bin/git")};
    case Tool::Sh:
        return {QStringLiteral("/bin/sh")};
    case Tool::Osascript:
        // There is no AppleScript on Linux; callers take their "tool missing" road.
        return {};
    case Tool::Orca:
        // Orca's command-line tool is only ever run from a fixed path (Debian's
        // `orca` on PATH is an unrelated program).
        return {QStringLiteral("/opt/Orca/resources/bin/orca"), QStringLiteral("/usr/lib/orca-terminal/bin/orca")};
    case Tool::XdgOpen:
        return {QStringLiteral("/usr/bin/xdg-open")};
    }
    return {};
}

// stat() follows symbolic links, so a link to a regular file counts. The mode test is needed
// because access() with X_OK also succeeds for directories that can be searched.
bool isExecutableFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    return stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && access(native.constData(), X_OK) == 0;
}

} // namespace

QStringList candidates(Tool tool)
{
    // The list is returned by value and the lock ends here, so find() touches the file system
    // without holding it.
    QMutexLocker locker(&overridesLock());
    const auto it = overrides().constFind(int(tool));
    // An override replaces the defaults rather than adding to them: an empty list makes find()
    // return nothing for that tool.
    return it != overrides().cend() ? *it : defaults(tool);
}

bool isTrusted(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // The owner must be root or the current user, and nobody else may write to the file: root's
    // 0755 passes, 0775 fails on the group's write bit. Only the file itself is examined, not the
    // directories above it.
    return S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) && (info.st_uid == 0 || info.st_uid == ::getuid())
        && !(info.st_mode & (S_IWGRP | S_IWOTH));
}

std::optional<QString> find(Tool tool)
{
    for (const QString& path : candidates(tool)) {
        // The ownership test applies to Orca's override paths too, since both kinds come through
        // candidates(). A path that fails is skipped and the next one tried.
        if (isExecutableFile(path) && (tool != Tool::Orca || isTrusted(path)))
            return path;
    }
    return std::nullopt;
}

QString name(Tool tool)
{
    switch (tool) {
    case Tool::Lsof: return QStringLiteral("lsof");
    case Tool::Docker: return QStringLiteral("docker");
    case Tool::Tmux: return QStringLiteral("tmux");
    case Tool::Screen: return QStringLiteral("screen");
    case Tool::Zellij: return QStringLiteral("zellij");
    case Tool::Wezterm: return QStringLiteral("wezterm");
    case Tool::Kitty: return QStringLiteral("kitty");
    case Tool::Nc: return QStringLiteral("nc");
    case Tool::Git: return QStringLiteral("git");
    case Tool::Sh: return QStringLiteral("sh");
    case Tool::Osascript: return QStringLiteral("osascript");
    case Tool::Orca: return QStringLiteral("orca");
    case Tool::XdgOpen: return QStringLiteral("xdg-open");
    }
    return {};
}

void setOverride(Tool tool, const QStringList& paths)
{
    QMutexLocker locker(&overridesLock());
    // Replaces any earlier override of the same tool; the paths are not checked until find() runs.
    overrides().insert(int(tool), paths);
}

void clearOverride(Tool tool)
{
    QMutexLocker locker(&overridesLock());
    overrides().remove(int(tool));
}

void clearOverrides()
{
    QMutexLocker locker(&overridesLock());
    overrides().clear();
}

} // namespace pomarel::ToolPaths
