/*
 * Builds the hook socket's path in the forms its users need: absolute for the server, and as a
 * shell word for hook commands. Both share one file name, so they cannot drift apart.
 */
#include "Services/Hooks/HookSocket.h"

#include "Platform/XdgPaths.h"
#include "Services/Hooks/ShellQuote.h"

#include <QFile>

namespace pomarel::HookSocket {

namespace {

const QString& fileName()
{
    // The leading slash lets this be appended directly to a folder without one at its end.
    static const QString name = QStringLiteral("/Pomarel/hooks.sock");
    return name;
}

} // namespace

QString path()
{
    return XdgPaths::dataHome() + fileName();
}

std::optional<QString> fixedPath()
{
    // XdgPaths ignores a relative XDG_DATA_HOME, and so does this.
    if (!qEnvironmentVariable("XDG_DATA_HOME").startsWith(QLatin1Char('/')))
        return std::nullopt;
    return path();
}

QString homeRelativePath()
{
    return QStringLiteral(".local/share") + fileName();
}

QString shellWord()
{
    if (const std::optional<QString> fixed = fixedPath())
        return ShellQuote::word(*fixed);
    return QStringLiteral("\"$HOME/") + homeRelativePath() + QLatin1Char('"');
}

std::optional<QString> pathProblem(const QString& path)
{
    // Counts encoded bytes, not characters: in UTF-8 an "é" takes two. 107 bytes pass, 108 are
    // reported.
    const qsizetype bytes = QFile::encodeName(path).size();
    if (bytes > maxPathBytes) {
        return QStringLiteral("The hook socket path is %1 bytes long; a Unix socket path can have at most %2: %3")
            .arg(bytes)
            .arg(maxPathBytes)
            .arg(path);
    }
    return std::nullopt;
}

} // namespace pomarel::HookSocket
