// A restart as the settings page asks for it: the program starts itself anew
// by its own path, a second later, and the copy that asked quits meanwhile.
// This test program is its own stand-in: run with POMAREL_STANDIN_LOG set,
// its StandIn test logs its start and, the first time, restarts itself.

#include "Platform/DetachedProcess.h"
#include "Support/TempHome.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

namespace pomarel {
namespace {

const char logVariable[] = "POMAREL_STANDIN_LOG";
const QString standInFilter = QStringLiteral("--gtest_filter=DetachedProcess.StandIn");

QStringList readLog(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void appendLog(const QString& path, const QString& line)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write((line + u'\n').toUtf8());
}

TEST(DetachedProcess, StandIn)
{
    const QString log = qEnvironmentVariable(logVariable);
    if (log.isEmpty())
        GTEST_SKIP() << "only run by RestartStartsANewCopyASecondLaterAndTheOldOneQuits";
    const bool first = readLog(log).isEmpty();
    appendLog(log, QStringLiteral("start %1 %2").arg(::getpid()).arg(QDateTime::currentMSecsSinceEpoch()));
    if (!first)
        return;
    appendLog(log, QStringLiteral("relaunch %1 %2").arg(::getpid()).arg(QDateTime::currentMSecsSinceEpoch()));
    ASSERT_TRUE(DetachedProcess::relaunch({standInFilter}));
}

TEST(DetachedProcess, RestartStartsANewCopyASecondLaterAndTheOldOneQuits)
{
    test::TempHome home;
    const QString log = home.file(QStringLiteral("stand-in.log"));
    QProcess old;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(logVariable), log);
    old.setProcessEnvironment(environment);
    old.start(QCoreApplication::applicationFilePath(), {standInFilter});
    ASSERT_TRUE(old.waitForStarted(10000));
    const qint64 oldPid = old.processId();
    // The old copy quits on its own, without waiting for the new one.
    ASSERT_TRUE(old.waitForFinished(20000)) << old.readAll().toStdString();
    EXPECT_EQ(old.exitCode(), 0) << old.readAll().toStdString();

    ASSERT_TRUE(QTest::qWaitFor([&] { return readLog(log).size() >= 3; }, 20000)) << readLog(log).join(u'\n').toStdString();
    const QStringList lines = readLog(log);
    ASSERT_EQ(lines.size(), 3) << lines.join(u'\n').toStdString();
    const QStringList started = lines[0].split(u' ');
    const QStringList asked = lines[1].split(u' ');
    const QStringList restarted = lines[2].split(u' ');
    EXPECT_EQ(started[0], "start");
    EXPECT_EQ(asked[0], "relaunch");
    EXPECT_EQ(restarted[0], "start");
    EXPECT_EQ(started[1], QString::number(oldPid));
    EXPECT_NE(restarted[1], started[1]); // a new process
    // Not before the second has passed (the program's own start adds to it).
    EXPECT_GE(restarted[2].toLongLong() - asked[2].toLongLong(), DetachedProcess::relaunchDelayMs - 50);
}

} // namespace
} // namespace pomarel
