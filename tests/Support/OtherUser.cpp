/*
 * Lets a test running as root act as the user "nobody": it hands over paths, opens folders and
 * runs shell commands under that user's ids, which are looked up once and shared by these helpers.
 */
#include "Support/OtherUser.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pomarel::test::OtherUser {

namespace {

const passwd* nobody()
{
    static const passwd* const entry = getpwnam("nobody");
    return entry;
}

} // namespace

bool available()
{
    return ::geteuid() == 0 && nobody() && QFileInfo(QStringLiteral("/usr/bin/setpriv")).isExecutable();
}

uid_t uid()
{
    // The fallback applies when there is no such entry, and available() is false then.
    return nobody() ? nobody()->pw_uid : 65534;
}

gid_t gid()
{
    return nobody() ? nobody()->pw_gid : 65534;
}

int run(const QString& command)
{
    QProcess process;
    // Clearing the groups keeps root's supplementary groups from lending the command extra access.
    process.start(QStringLiteral("/usr/bin/setpriv"),
        {QStringLiteral("--reuid=%1").arg(uid()), QStringLiteral("--regid=%1").arg(gid()), QStringLiteral("--clear-groups"),
            QStringLiteral("/bin/sh"), QStringLiteral("-c"), command});
    // The wait fails both when setpriv did not start and after 60 seconds.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

bool give(const QString& path)
{
    return ::lchown(QFile::encodeName(path).constData(), uid(), gid()) == 0;
}

bool letThrough(const QString& path)
{
    return ::chmod(QFile::encodeName(path).constData(), 0711) == 0;
}

} // namespace pomarel::test::OtherUser
