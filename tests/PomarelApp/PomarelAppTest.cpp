#include "PomarelApp/PomarelApp.h"
#include "Support/TestPaths.h"

#include "Platform/ProcFs.h"
#include "PomarelApp/AppDelegate.h"
#include "Services/AgentController.h"
#include "Services/PortMonitor.h"
#include "Services/ProcessTable.h"
#include "Services/UserDefaults.h"
#include "Support/TempHome.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

using namespace pomarel;

namespace {

// The real program, started in the test's private home without a display.
class RunningApp {
public:
    explicit RunningApp(const QStringList& arguments = {}, bool inert = false)
    {
        m_process.setProcessEnvironment(environment(inert));
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(pomarel::test::pomarelExecutable(), arguments);
    }
    ~RunningApp()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    static QProcessEnvironment environment(bool inert)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        env.remove(QStringLiteral("XCTestConfigurationFilePath"));
        if (inert)
            env.insert(QStringLiteral("XCTestConfigurationFilePath"), QStringLiteral("1"));
        return env;
    }

    // Reads the program's output until it holds `text`; false after 20 s or
    // when the program ended first.
    bool waitFor(const QString& text)
    {
        const QDeadlineTimer deadline(20000);
        while (!m_output.contains(text)) {
            if (deadline.hasExpired())
                return false;
            if (!m_process.waitForReadyRead(100) && m_process.state() == QProcess::NotRunning) {
                m_output += QString::fromLocal8Bit(m_process.readAll());
                return m_output.contains(text);
            }
            m_output += QString::fromLocal8Bit(m_process.readAll());
        }
        return true;
    }

    // Sends SIGTERM and waits for the program to end; its exit status.
    int terminate()
    {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(20000))
            return -1;
        m_output += QString::fromLocal8Bit(m_process.readAll());
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    QString output() const { return m_output; }

private:
    QProcess m_process;
    QString m_output;
};

// Runs the program to completion with `arguments`; its exit status.
int runToEnd(const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(RunningApp::environment(false));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(pomarel::test::pomarelExecutable(), arguments);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Where `needle` starts in `haystack` after `from`, or -1.
qsizetype indexAfter(const QString& haystack, const QString& needle, qsizetype from)
{
    return from < 0 ? -1 : haystack.indexOf(needle, from);
}

} // namespace

TEST(PomarelAppTest, ASecondStartHandsItsUrlsToTheRunningCopyInOrderAndExits)
{
    test::TempHome home;
    RunningApp first;
    ASSERT_TRUE(first.waitFor(QStringLiteral("pomarel.app: launched"))) << first.output().toStdString();

    QString secondOutput;
    EXPECT_EQ(runToEnd({QStringLiteral("pomarel://agent-event?e=stop&pid=4242"),
                           QStringLiteral("pomarel://agent-event?e=start&pid=7")},
                  &secondOutput),
        0)
        << secondOutput.toStdString();
    // The second copy never got as far as launching.
    EXPECT_FALSE(secondOutput.contains(QStringLiteral("launched"))) << secondOutput.toStdString();

    ASSERT_TRUE(first.waitFor(QStringLiteral("agent-event?e=start&pid=7"))) << first.output().toStdString();
    const QString out = first.output();
    EXPECT_LT(out.indexOf(QStringLiteral("agent event received: pomarel://agent-event?e=stop&pid=4242")),
        out.indexOf(QStringLiteral("agent event received: pomarel://agent-event?e=start&pid=7")));

    // A plain second start brings the panel forward instead of running twice.
    EXPECT_EQ(runToEnd({}), 0);
    EXPECT_TRUE(first.waitFor(QStringLiteral("bringing the panel forward"))) << first.output().toStdString();

    // SIGTERM runs the quit steps in their order, and the socket goes away.
    EXPECT_EQ(first.terminate(), 0);
    const QString all = first.output();
    qsizetype at = all.indexOf(QStringLiteral("received SIGTERM"));
    for (int step = 1; step <= 8; ++step)
        at = indexAfter(all, QStringLiteral("quit %1/8").arg(step), at);
    EXPECT_GE(at, 0) << all.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("run/pomarel/instance.sock"))));
}

TEST(PomarelAppTest, WithNoRunningCopyTheUrlsAreHandledAfterStart)
{
    test::TempHome home;
    RunningApp app({QStringLiteral("pomarel://agent-event?e=stop&pid=4242")});
    ASSERT_TRUE(app.waitFor(QStringLiteral("agent event received: pomarel://agent-event?e=stop&pid=4242")))
        << app.output().toStdString();
    EXPECT_LT(app.output().indexOf(QStringLiteral("launched")), app.output().indexOf(QStringLiteral("agent event")));
    // Offscreen there is no tray, so the panel opened detached; the data
    // folder is private.
    EXPECT_TRUE(app.output().contains(QStringLiteral("no tray host: the panel opens detached")));
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(home.file(QStringLiteral(".local/share/Pomarel"))).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    EXPECT_EQ(app.terminate(), 0);
}

TEST(PomarelAppTest, InertModeTouchesNothingAndStartsNoService)
{
    test::TempHome home;
    const auto before = [&] {
        QStringList files;
        QDirIterator it(home.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
            QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    };
    const QStringList start = before();

    RunningApp app({QStringLiteral("pomarel://agent-event?e=stop&pid=1")}, true);
    ASSERT_TRUE(app.waitFor(QStringLiteral("launched inert: no service started"))) << app.output().toStdString();
    EXPECT_EQ(app.terminate(), 0);

    // Only the inert settings suite may appear (with its private folder).
    QStringList added = before();
    for (const QString& file : start)
        added.removeAll(file);
    const QString suite = UserDefaults::testHostPath();
    added.removeAll(suite);
    added.removeAll(QFileInfo(suite).path());
    for (const QString& file : QStringList(added)) {
        if (file.startsWith(QFileInfo(suite).path() + QLatin1Char('/')) && file.endsWith(QLatin1String(".lock")))
            added.removeAll(file);
    }
    EXPECT_TRUE(added.isEmpty()) << added.join(QLatin1Char('\n')).toStdString();
}

TEST(PomarelAppTest, SigtermResumesAnAgentsPausedProcesses)
{
    // In this process, inert: settings in the inert suite, no keychain.
    qputenv("XCTestConfigurationFilePath", "1");
    test::TempHome home;
    PomarelApp app;

    QProcess agent;
    agent.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 60 & wait")});
    ASSERT_TRUE(agent.waitForStarted(5000));
    const auto agentPid = qint32(agent.processId());
    QList<qint32> children;
    const QDeadlineTimer deadline(10000);
    while (children.isEmpty() && !deadline.hasExpired()) {
        children = ProcessTable::snapshot().descendants(agentPid);
        if (children.isEmpty())
            QThread::msleep(20);
    }
    ASSERT_EQ(children.size(), 1);
    const qint32 child = children.first();
    const auto cleanUp = qScopeGuard([&] {
        ::kill(child, SIGKILL);
        agent.kill();
        agent.waitForFinished(5000);
    });

    AgentController& controller = app.delegate().monitor().agentController();
    controller.pause(agentPid, ProcessTable::snapshot());
    ASSERT_TRUE(controller.isPaused(agentPid));
    ASSERT_EQ(ProcFs::readStat(child).value_or(ProcFs::Stat {}).state, 'T');

    // The signal comes in while the event loop runs; quitting ends it.
    QTimer::singleShot(0, [] { ::kill(::getpid(), SIGTERM); });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);

    EXPECT_FALSE(controller.isPaused(agentPid));
    const std::optional<ProcFs::Stat> stat = ProcFs::readStat(child);
    ASSERT_TRUE(stat.has_value());
    EXPECT_NE(stat->state, 'T');
}

TEST(PomarelAppTest, DesktopEntryRegistersTheUrlScheme)
{
    const QString entry = pomarel::test::sourceDir() + QStringLiteral("/packaging/pomarel.desktop");
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("/usr/bin/desktop-file-validate"), {entry});
    if (!validate.waitForStarted(5000))
        GTEST_SKIP() << "desktop-file-validate is not installed";
    ASSERT_TRUE(validate.waitForFinished(20000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();

    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    EXPECT_TRUE(lines.contains("MimeType=x-scheme-handler/pomarel;"));
    // %U: the URLs come as separate arguments, never through a shell.
    EXPECT_TRUE(lines.contains("Exec=pomarel %U"));
}
