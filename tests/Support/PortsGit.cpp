/*
 * Runs git for tests with a fixed identity and without the machine's configuration, and makes
 * repositories with one commit. A failed command marks the test as failed but does not stop it, so
 * the caller still gets whatever git printed.
 */
#include "Support/PortsGit.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace pomarel::test {

QString runGit(const QString& folder, const QStringList& arguments)
{
    QProcess git;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With the system and global files out of play, a user's hooks path, signing or aliases there
    // cannot change a result.
    env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    env.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Test"));
    env.insert(QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("test@example.invalid"));
    env.insert(QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("Test"));
    env.insert(QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("test@example.invalid"));
    git.setProcessEnvironment(env);
    git.setWorkingDirectory(folder);
    git.start(QStringLiteral("/usr/bin/git"), arguments);
    const bool finished = git.waitForFinished(30000);
    EXPECT_TRUE(finished) << "git " << arguments.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(git.exitCode(), 0) << "git " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                                 << git.readAllStandardError().toStdString();
    return QString::fromUtf8(git.readAllStandardOutput()).trimmed();
}

void initRepository(const QString& folder)
{
    QDir().mkpath(folder);
    // The branch is named outright, because git's default name depends on version and
    // configuration.
    runGit(folder, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
    // An empty commit gives HEAD something to point to while the folder stays without files.
    runGit(folder,
        {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
            QStringLiteral("first")});
}

} // namespace pomarel::test
