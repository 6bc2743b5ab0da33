/*
 * Sorts a process into a section by an ordered chain of tests in group(), where the first match
 * wins: owner, system folder, data service, runtime name, then install location. The fixed lists
 * are built on first use and shared by later calls; the home folders are built from the home
 * passed in. isInterpreter() lets runtimes past the system folder test, so that the later tests
 * can still place them.
 */
#include "Services/Processes/ProcessClassifier.h"

#include <QStringList>

namespace pomarel::ProcessClassifier {

namespace {

// Folders of the operating system's own programs.
const QStringList& systemPrefixes()
{
    static const QStringList list {
        QStringLiteral("/usr/libexec/"),
        QStringLiteral("/usr/sbin/"),
        QStringLiteral("/sbin/"),
        QStringLiteral("/usr/lib/systemd/"),
        QStringLiteral("/lib/systemd/"),
        QStringLiteral("/usr/lib/"),
        QStringLiteral("/lib/"),
        QStringLiteral("/usr/bin/"),
        QStringLiteral("/bin/"),
    };
    return list;
}

// Lowercase fragments looked for anywhere in the lowercased name or path, so "postgres" also
// matches "postgresql" or a folder named after the service.
const QStringList& dataServiceNeedles()
{
    static const QStringList list {
        QStringLiteral("postgres"),
        QStringLiteral("mysql"),
        QStringLiteral("mariadb"),
        QStringLiteral("redis"),
        QStringLiteral("mongo"),
        QStringLiteral("memcache"),
        QStringLiteral("orbstack"),
        QStringLiteral("docker"),
        QStringLiteral("minio"),
        QStringLiteral("clickhouse"),
        QStringLiteral("elasticsearch"),
        QStringLiteral("opensearch"),
        QStringLiteral("rabbitmq"),
        QStringLiteral("etcd"),
        QStringLiteral("vpnkit"),
    };
    return list;
}

// Where package managers install programs the user chose: Homebrew on Linux
// and hand-built software.
const QStringList& packageManagerPrefixes()
{
    static const QStringList list {
        QStringLiteral("/home/linuxbrew/.linuxbrew/"),
        QStringLiteral("/usr/local/"),
    };
    return list;
}

// Folders of the home where desktop applications keep their own programs and
// helpers (launchers, toolboxes, caches): those are not dev servers.
QStringList homeApplicationPrefixes(const QString& home)
{
    // Each ends in a slash so that only what lies inside the folder matches: "/home/a/.cache/x"
    // does, "/home/a/.cached/x" does not.
    return {
        home + QStringLiteral("/.local/share/"), home + QStringLiteral("/.cache/"), home + QStringLiteral("/.config/")};
}

bool startsWithAny(const QString& text, const QStringList& prefixes)
{
    for (const QString& prefix : prefixes) {
        if (text.startsWith(prefix))
            return true;
    }
    return false;
}

// Tells "python3.11", whose rest is "3.11", from "python3-config", whose rest fails at the hyphen.
bool isVersionSuffix(QStringView rest)
{
    // "", "3", "3.11", "3.1": digits and dots only.
    for (QChar c : rest) {
        if (!c.isDigit() && c != u'.')
            return false;
    }
    return true;
}

} // namespace

const QSet<QString>& devNames()
{
    static const QSet<QString> names {
        QStringLiteral("node"),
        QStringLiteral("bun"),
        QStringLiteral("deno"),
        QStringLiteral("ruby"),
        QStringLiteral("java"),
        QStringLiteral("php"),
        QStringLiteral("php-fpm"),
        QStringLiteral("go"),
        QStringLiteral("dotnet"),
        QStringLiteral("beam.smp"),
        QStringLiteral("erl"),
        QStringLiteral("next-server"),
        QStringLiteral("vite"),
        QStringLiteral("esbuild"),
        QStringLiteral("serve-sim"),
        QStringLiteral("adb"),
        QStringLiteral("uvicorn"),
        QStringLiteral("gunicorn"),
        QStringLiteral("hugo"),
        QStringLiteral("caddy"),
        QStringLiteral("nginx"),
        QStringLiteral("httpd"),
        QStringLiteral("wrangler"),
        QStringLiteral("workerd"),
        QStringLiteral("cargo"),
        QStringLiteral("air"),
    };
    return names;
}

bool isInterpreter(const QString& executablePath)
{
    // Without a slash lastIndexOf gives -1, so the base starts at 0 and is the whole string. The
    // view borrows from executablePath and makes no copy.
    const QStringView base = QStringView(executablePath).mid(executablePath.lastIndexOf(QLatin1Char('/')) + 1);
    if (base == u"node" || base == u"nodejs" || base == u"bun" || base == u"deno" || base == u"java")
        return true;
    for (const char16_t* family : {u"python", u"ruby"}) {
        const QStringView prefix(family);
        if (base.startsWith(prefix) && isVersionSuffix(base.mid(prefix.size())))
            return true;
    }
    return false;
}

ProcessGroup group(const QString& name, const std::optional<QString>& executablePath, const std::optional<quint32>& uid,
    quint32 currentUID, const QString& home)
{
    // A missing path becomes empty and matches no folder, which leaves the owner and the name to
    // decide.
    const QString path = executablePath.value_or(QString());
    const QString lname = name.toLower();

    // An unknown owner is not taken for another user; the tests below decide.
    if (uid && *uid != currentUID)
        return ProcessGroup::system;
    // A process "python3.11" at /usr/bin/python3.11 goes on to the name tests and ends as dev,
    // while /usr/bin/ssh stops here.
    if (startsWithAny(path, systemPrefixes()) && !isInterpreter(path))
        return ProcessGroup::system;

    const QString lpath = path.toLower();
    // Data services are tested before runtimes, so a "node" at /home/a/redis-ui/node is a
    // dataContainer.
    for (const QString& needle : dataServiceNeedles()) {
        if (lname.contains(needle) || lpath.contains(needle))
            return ProcessGroup::dataContainer;
    }
    if (devNames().contains(lname))
        return ProcessGroup::dev;
    // A prefix test, since the name may carry a version, as "python3.11" does.
    if (lname.startsWith(QLatin1String("python")))
        return ProcessGroup::dev;

    const bool inApplications = path.startsWith(home + QStringLiteral("/Applications/"));
    if (startsWithAny(path, packageManagerPrefixes()))
        return inApplications ? ProcessGroup::system : ProcessGroup::dev;
    // The slash keeps /home/ab/ from counting as inside /home/a. With that home,
    // /home/a/work/server is dev and /home/a/.cache/tool/server is system.
    if (path.startsWith(home + QLatin1Char('/'))) {
        const bool appFolder = startsWithAny(path, homeApplicationPrefixes(home));
        return (appFolder || inApplications) ? ProcessGroup::system : ProcessGroup::dev;
    }
    return ProcessGroup::system;
}

} // namespace pomarel::ProcessClassifier
