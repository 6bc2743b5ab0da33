#include "PomarelApp/PomarelApp.h"
#include "Support/TestPaths.h"

#include "Platform/ProcFs.h"
#include "PomarelApp/AppDelegate.h"
#include "Platform/ToolPaths.h"
#include "PomarelApp/MenuBarExtra.h"
#include "PomarelApp/PanelPresentation.h"
#include "Services/Processes/AgentController.h"
#include "Services/Monitor/PortMonitor.h"
#include "Services/Processes/ProcessTable.h"
#include "Services/Settings/UserDefaults.h"
#include "Support/PomarelInstance.h"
#include "Support/PrivateXServer.h"
#include "Support/TempHome.h"
#include "UI/panel/FloatingPanelController.h"
#include "UI/history/HistoryWindowController.h"
#include "UI/kit/QuietButton.h"
#include "UI/panel/PanelFooter.h"
#include "UI/panel/PanelView.h"
#include "UI/settings/SettingsWindow.h"
#include "UI/settings/SettingsWindowController.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QMap>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pomarel;

namespace {

// The real program, started in the test's private home without a display.
class RunningApp {
public:
    explicit RunningApp(const QStringList& arguments = {}, bool inert = false)
        : RunningApp(arguments, environment(inert))
    { }
    RunningApp(const QStringList& arguments, const QProcessEnvironment& environment)
    {
        m_process.setProcessEnvironment(environment);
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

    // Reads the program's output until it holds `text` (`times` times);
    // false after a minute or when the program ended first.
    bool waitFor(const QString& text, qsizetype times = 1)
    {
        const QDeadlineTimer deadline(60000);
        while (m_output.count(text) < times) {
            if (deadline.hasExpired())
                return false;
            if (!m_process.waitForReadyRead(100) && m_process.state() == QProcess::NotRunning) {
                m_output += QString::fromLocal8Bit(m_process.readAll());
                return m_output.count(text) >= times;
            }
            m_output += QString::fromLocal8Bit(m_process.readAll());
        }
        return true;
    }

    // Sends SIGTERM and waits for the program to end; its exit status, -1
    // when it crashed or had not ended after a minute (what it printed is in
    // output() either way).
    int terminate()
    {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        const bool ended = m_process.waitForFinished(60000);
        m_output += QString::fromLocal8Bit(m_process.readAll());
        if (!ended)
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    QString output() const { return m_output; }
    qint32 pid() const { return qint32(m_process.processId()); }

private:
    QProcess m_process;
    QString m_output;
};

// Runs the program to completion with `arguments`; its exit status.
int runToEnd(const QStringList& arguments, QString* output = nullptr,
    const QProcessEnvironment& environment = RunningApp::environment(false))
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(pomarel::test::pomarelExecutable(), arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Waits until `condition` holds, for at most a minute.
bool waitUntil(const std::function<bool()>& condition)
{
    const QDeadlineTimer deadline(60000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// An agent-event URL naming this process, which runs the program as an
// agent runs its hooks.
QString ownEvent(const QString& kind)
{
    return QStringLiteral("pomarel://agent-event?e=%1&pid=%2").arg(kind).arg(::getpid());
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

    // This process runs the second copy, as an agent runs its hook.
    const QString stop = ownEvent(QStringLiteral("stop"));
    const QString start = ownEvent(QStringLiteral("start"));
    QString secondOutput;
    EXPECT_EQ(runToEnd({stop, start}, &secondOutput), 0) << secondOutput.toStdString();
    // The second copy never got as far as launching.
    EXPECT_FALSE(secondOutput.contains(QStringLiteral("launched"))) << secondOutput.toStdString();

    ASSERT_TRUE(first.waitFor(QStringLiteral("agent event received: ") + start)) << first.output().toStdString();
    const QString out = first.output();
    EXPECT_LT(out.indexOf(QStringLiteral("agent event received: ") + stop),
        out.indexOf(QStringLiteral("agent event received: ") + start));

    // A plain second start brings the panel forward instead of running twice.
    EXPECT_EQ(runToEnd({}), 0);
    EXPECT_TRUE(first.waitFor(QStringLiteral("bringing the panel forward"))) << first.output().toStdString();

    // SIGTERM runs the quit steps in their order, and the socket goes away.
    EXPECT_EQ(first.terminate(), 0) << first.output().toStdString();
    const QString all = first.output();
    qsizetype at = all.indexOf(QStringLiteral("received SIGTERM"));
    for (int step = 1; step <= 8; ++step)
        at = indexAfter(all, QStringLiteral("quit %1/8").arg(step), at);
    EXPECT_GE(at, 0) << all.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("run/pomarel/instance.sock"))));
}

// Any program can start the program as a URL command would start it, with a
// made-up agent event on its command line: that changes nothing. The copy
// takes URLs only over its socket, checked against who hands them over.
TEST(PomarelAppTest, ACopyStartedForUrlsTakesNoneFromItsCommandLine)
{
    test::TempHome home;
    const QString madeUp = QStringLiteral("pomarel://agent-event?e=input&pid=%1").arg(::getpid());
    RunningApp app({PomarelApp::startedForUrlsArgument, madeUp});
    ASSERT_TRUE(app.waitFor(QStringLiteral("pomarel.app: launched"))) << app.output().toStdString();
    // A URL command of this process's is taken, after anything the copy
    // would have taken at its start.
    const QString own = ownEvent(QStringLiteral("start"));
    QString commandOutput;
    ASSERT_EQ(runToEnd({own}, &commandOutput), 0) << commandOutput.toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("agent event received: ") + own)) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(madeUp)) << app.output().toStdString();
    // Offscreen there is no tray, so the panel opened detached; the data
    // folder is private.
    EXPECT_TRUE(app.output().contains(QStringLiteral("no tray host: the panel opens detached")));
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(home.file(QStringLiteral(".local/share/Pomarel"))).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    EXPECT_EQ(app.terminate(), 0) << app.output().toStdString();
}

// The command an agent's hook runs: it must end soon, whatever runs. With no
// copy running it starts one and ends once that copy has taken its URL.
TEST(PomarelAppTest, AUrlCommandWithNoCopyRunningStartsOneDetachedAndHandsItTheUrl)
{
    test::TempHome home;
    const QString url = ownEvent(QStringLiteral("start"));
    QString output;
    const QElapsedTimer took = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    ASSERT_EQ(runToEnd({url}, &output), 0) << output.toStdString();
    EXPECT_TRUE(output.isEmpty()) << output.toStdString();
    qInfo() << "the URL command took" << took.elapsed() << "ms";

    // It started the program in the background, in a session of its own, with
    // no standard stream of the hook's, and handed it the URL over its
    // socket, not on its command line.
    const QString socket = home.file(QStringLiteral("run/pomarel/instance.sock"));
    EXPECT_TRUE(QFileInfo::exists(socket));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(socket) && test::PomarelInstance::running(home); }));
    const qint32 copy = *test::PomarelInstance::running(home);
    const auto end = qScopeGuard([copy] { test::PomarelInstance::end(copy); });
    const std::optional<ProcFs::Stat> stat = ProcFs::readStat(copy);
    ASSERT_TRUE(stat);
    EXPECT_NE(stat->session, ::getsid(0));
    EXPECT_NE(stat->pgid, ::getpgid(0));
    EXPECT_EQ(stat->ttyNr, 0);
    for (int fd = 0; fd <= 2; ++fd)
        EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/fd/%2").arg(copy).arg(fd)).symLinkTarget(),
            QStringLiteral("/dev/null"));
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(copy));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    EXPECT_EQ(cmdline.readAll().split('\0').mid(1),
        (QList<QByteArray> {PomarelApp::startedForUrlsArgument.toUtf8(), QByteArray()}));

    // The next hook hands its URL to that copy, which stays the only one.
    ASSERT_EQ(runToEnd({ownEvent(QStringLiteral("stop"))}, &output), 0);
    EXPECT_TRUE(output.isEmpty()) << output.toStdString();
    EXPECT_EQ(test::PomarelInstance::running(home), copy);
}

TEST(PomarelAppTest, AUrlCommandWithoutADisplayEndsQuietly)
{
    test::TempHome home;
    QProcessEnvironment environment = RunningApp::environment(false);
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QString output;
    ASSERT_EQ(runToEnd({QStringLiteral("pomarel://agent-event?e=start&pid=4242")}, &output, environment), 0);
    EXPECT_TRUE(output.isEmpty()) << output.toStdString();
    EXPECT_FALSE(test::PomarelInstance::running(home));
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("run/pomarel/instance.sock"))));
}

// A copy that is stopped takes nothing until it runs again: the URL commands
// still end at once, none becomes a second copy, and each URL arrives once.
TEST(PomarelAppTest, AStoppedCopyGetsEachUrlOnceAndNoSecondCopyStarts)
{
    test::TempHome home;
    RunningApp first;
    ASSERT_TRUE(first.waitFor(QStringLiteral("pomarel.app: launched"))) << first.output().toStdString();
    const std::optional<qint32> pid = test::PomarelInstance::running(home);
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGSTOP), 0);
    const auto resume = qScopeGuard([&] { ::kill(*pid, SIGCONT); });
    ASSERT_TRUE(waitUntil([&] { return ProcFs::readStat(*pid).value_or(ProcFs::Stat {}).state == 'T'; }));

    const QString url = ownEvent(QStringLiteral("input"));
    const QString tooLong = url + QStringLiteral("&x=") + QString(70 * 1024, u'a');
    for (const QString& argument : {url, tooLong}) {
        QString output;
        EXPECT_EQ(runToEnd({argument}, &output), 0) << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("launched"))) << output.toStdString();
    }
    // A plain start does not run beside it either.
    QString plain;
    runToEnd({}, &plain);
    EXPECT_FALSE(plain.contains(QStringLiteral("launched"))) << plain.toStdString();
    EXPECT_EQ(test::PomarelInstance::running(home), pid);

    ::kill(*pid, SIGCONT);
    // The copy reads the URL once it runs again; its sender has gone by then,
    // so nothing shows that its agent sent it, and it is dropped.
    const QString ignored = QStringLiteral("Ignored an agent event for process %1").arg(::getpid());
    ASSERT_TRUE(first.waitFor(ignored)) << first.output().toStdString();
    EXPECT_TRUE(first.waitFor(QStringLiteral("bringing the panel forward"))) << first.output().toStdString();
    EXPECT_EQ(first.terminate(), 0) << first.output().toStdString();
    EXPECT_EQ(first.output().count(ignored), 1) << first.output().toStdString();
    EXPECT_FALSE(first.output().contains(QStringLiteral("agent event received"))) << first.output().toStdString();
    EXPECT_FALSE(first.output().contains(QStringLiteral("&x=aaaa")));
}

namespace {

// Holds the main thread of the child process `pid` stopped, as a long piece
// of work on it would, while every other thread of that process runs on;
// lets it go when this goes. Stopping one thread of a process takes a
// tracer, which the system may not allow (problem() says so then).
class HeldMainThread {
public:
    explicit HeldMainThread(qint32 pid)
        : m_pid(pid)
    {
        if (::ptrace(PTRACE_SEIZE, pid_t(pid), nullptr, nullptr) != 0) {
            m_problem = QStringLiteral("cannot trace the program: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_seized = true;
        int status = 0;
        if (::ptrace(PTRACE_INTERRUPT, pid_t(pid), nullptr, nullptr) != 0
            || ::waitpid(pid_t(pid), &status, __WALL) != pid_t(pid) || !WIFSTOPPED(status))
            m_problem = QStringLiteral("the program's main thread did not stop");
    }
    ~HeldMainThread()
    {
        if (m_seized)
            ::ptrace(PTRACE_DETACH, pid_t(m_pid), nullptr, nullptr);
    }
    HeldMainThread(const HeldMainThread&) = delete;
    HeldMainThread& operator=(const HeldMainThread&) = delete;

    QString problem() const { return m_problem; }

private:
    qint32 m_pid;
    bool m_seized = false;
    QString m_problem;
};

// Whether the running copy's instance socket takes connections.
bool instanceServed(const test::TempHome& home)
{
    QLocalSocket probe;
    probe.connectToServer(home.file(QStringLiteral("run/pomarel/instance.sock")));
    return probe.waitForConnected(1000);
}

// Runs the URL command of this process's event `url` to its end while the
// main thread of `copy` is held, then expects the copy to take the event as
// its agent's once that thread runs again. Skips where the thread cannot be
// held.
void expectTakenWhileMainThreadHeld(RunningApp& copy, const QString& url)
{
    {
        HeldMainThread held(copy.pid());
        if (!held.problem().isEmpty())
            GTEST_SKIP() << held.problem().toStdString();
        QString output;
        ASSERT_EQ(runToEnd({url}, &output), 0) << output.toStdString();
    }
    ASSERT_TRUE(copy.waitFor(QStringLiteral("agent event received: ") + url)) << copy.output().toStdString();
    EXPECT_FALSE(copy.output().contains(QStringLiteral("Ignored an agent event"))) << copy.output().toStdString();
}

} // namespace

// An agent's hook hands its event to a copy whose main thread is busy, and
// ends before that thread turns again: the copy still knows that the agent
// sent it.
TEST(PomarelAppTest, ACopyWhoseMainThreadIsBusyTakesTheEventOfAHookThatHasEnded)
{
    test::TempHome home;
    RunningApp first;
    ASSERT_TRUE(first.waitFor(QStringLiteral("pomarel.app: launched"))) << first.output().toStdString();
    expectTakenWhileMainThreadHeld(first, ownEvent(QStringLiteral("input")));
    if (IsSkipped() || HasFatalFailure())
        return;
    EXPECT_EQ(first.terminate(), 0) << first.output().toStdString();
}

// The copy that a URL command starts when none runs takes the command's
// event although its first start is slow (it imports the earlier product's
// files, and its main thread is held there) and the command has ended long
// before.
TEST(PomarelAppTest, AFirstStartSlowedByTheImportTakesTheEventThatStartedIt)
{
    test::TempHome home;
    constexpr int files = 200;
    for (int i = 0; i < files; ++i)
        home.write(QStringLiteral(".local/share/Tolvane/history/%1.json").arg(i), "{}");
    // The copy as the command starts it, with its output in reach here.
    RunningApp copy({PomarelApp::startedForUrlsArgument});
    // Its socket is served before the import.
    ASSERT_TRUE(waitUntil([&] { return instanceServed(home); })) << copy.output().toStdString();
    expectTakenWhileMainThreadHeld(copy, ownEvent(QStringLiteral("start")));
    if (IsSkipped() || HasFatalFailure())
        return;
    EXPECT_TRUE(QFileInfo::exists(home.file(QStringLiteral(".local/share/Pomarel/history/%1.json").arg(files - 1))));
    EXPECT_EQ(copy.terminate(), 0) << copy.output().toStdString();
}

namespace {

// A private X display where a tray host comes and goes, driven and looked at
// through XTest and xdotool as a user's desktop would be.
class Desktop {
public:
    Desktop()
    {
        if (!m_x.isRunning()) {
            m_problem = m_x.error();
            return;
        }
        for (const QString& tool : {QStringLiteral("/usr/bin/trayer"), QStringLiteral("/usr/bin/xdotool")}) {
            if (!QFileInfo(tool).isExecutable())
                m_problem = tool + QStringLiteral(" is not installed");
        }
        m_display = QProcessEnvironment::systemEnvironment();
        m_display.insert(QStringLiteral("DISPLAY"), m_x.display());
    }
    ~Desktop() { stopTray(); }

    // Why the desktop cannot be had here; empty when it can.
    QString problem() const { return m_problem; }

    bool startTray()
    {
        m_tray.setProcessEnvironment(m_display);
        m_tray.start(QStringLiteral("/usr/bin/trayer"),
            {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                QStringLiteral("24")});
        // The tray host has taken its selection once its window shows.
        return m_tray.waitForStarted(10000) && waitUntil([&] {
            return !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                                QStringLiteral("trayer")})
                        .isEmpty();
        });
    }
    void stopTray()
    {
        if (m_tray.state() == QProcess::NotRunning)
            return;
        m_tray.kill();
        m_tray.waitForFinished(5000);
    }

    QString xdotool(const QStringList& arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(m_display);
        process.start(QStringLiteral("/usr/bin/xdotool"), arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    void pressHotKey() const { xdotool({QStringLiteral("key"), QStringLiteral("super+alt+p")}); }
    void click(QPoint at) const
    {
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
            QStringLiteral("click"), QStringLiteral("1")});
    }

    // The program on this display, in a private home.
    QProcessEnvironment programEnvironment() const
    {
        QProcessEnvironment environment = RunningApp::environment(false);
        environment.insert(QStringLiteral("DISPLAY"), m_x.display());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return environment;
    }

    // The frames of the program's windows on screen.
    QList<QRect> windowsOnScreen() const
    {
        QList<QRect> windows;
        const QStringList ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
            QStringLiteral("--class"), QStringLiteral("pomarel")})
                                    .split(u'\n', Qt::SkipEmptyParts);
        for (const QString& id : ids) {
            QMap<QString, int> shell;
            const QStringList lines
                = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}).split(u'\n');
            for (const QString& line : lines)
                shell.insert(line.section(u'=', 0, 0), line.section(u'=', 1).toInt());
            windows.append(QRect(shell.value(QStringLiteral("X")), shell.value(QStringLiteral("Y")),
                shell.value(QStringLiteral("WIDTH")), shell.value(QStringLiteral("HEIGHT"))));
        }
        return windows;
    }
    // The floating window is wider than the panel (it holds an outline or a
    // shadow around it); the attached panel is the panel alone.
    std::optional<QRect> floatingPanel() const
    {
        for (const QRect& frame : windowsOnScreen()) {
            if (frame.width() > PanelView::panelWidth)
                return frame;
        }
        return std::nullopt;
    }
    bool attachedPanelShown() const
    {
        const QList<QRect> windows = windowsOnScreen();
        return std::any_of(
            windows.begin(), windows.end(), [](const QRect& frame) { return frame.width() == PanelView::panelWidth; });
    }

private:
    test::PrivateXServer m_x;
    QString m_problem;
    QProcessEnvironment m_display;
    QProcess m_tray;
};

bool storedDetached(const test::TempHome& home)
{
    return QSettings(home.file(QStringLiteral(".config/Pomarel/Pomarel.conf")), QSettings::IniFormat)
        .value(QStringLiteral("panelDetached"))
        .toBool();
}

} // namespace

// The panel hot key, pressed on a real X display with a tray host, hides the
// floating panel and shows it again.
TEST(PomarelAppTest, ThePanelHotKeyTogglesTheDetachedPanelOnARealDisplay)
{
    Desktop desktop;
    if (!desktop.problem().isEmpty())
        GTEST_SKIP() << desktop.problem().toStdString();
    ASSERT_TRUE(desktop.startTray());

    test::TempHome home;
    home.write(QStringLiteral(".config/Pomarel/Pomarel.conf"), "[General]\npanelDetached=true\n");
    RunningApp app({}, desktop.programEnvironment());
    ASSERT_TRUE(app.waitFor(QStringLiteral("pomarel.app: launched"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("tray icon shown"))) << app.output().toStdString();

    const auto floatingShown = [&] { return desktop.floatingPanel().has_value(); };
    ASSERT_TRUE(waitUntil(floatingShown)) << app.output().toStdString();
    for (const bool shownAfter : {false, true, false}) {
        desktop.pressHotKey();
        EXPECT_TRUE(waitUntil([&] { return floatingShown() == shownAfter; }))
            << "after the key the floating panel should be " << (shownAfter ? "shown" : "hidden") << "\n"
            << app.output().toStdString();
    }
    EXPECT_EQ(app.terminate(), 0) << app.output().toStdString();
    // Hidden by the key, the panel stays detached for the next start.
    EXPECT_TRUE(storedDetached(home));
}

// Nothing that launching starts (the phone link, the hook socket, the
// desktop's services, hot keys) holds up the icon: it is in the tray first.
TEST(PomarelAppTest, TheIconIsInTheTrayBeforeLaunchingStartsTheServices)
{
    Desktop desktop;
    if (!desktop.problem().isEmpty())
        GTEST_SKIP() << desktop.problem().toStdString();
    ASSERT_TRUE(desktop.startTray());

    test::TempHome home;
    // The dynamic loader names each library as it loads it.
    QProcessEnvironment environment = desktop.programEnvironment();
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    RunningApp app({}, environment);
    ASSERT_TRUE(app.waitFor(QStringLiteral("pomarel.app: launched"))) << app.output().toStdString();
    const QString output = app.output();
    const qsizetype icon = output.indexOf(QStringLiteral("tray icon shown"));
    ASSERT_GE(icon, 0) << output.toStdString();
    EXPECT_LT(icon, output.indexOf(QStringLiteral("pomarel.app: launched"))) << output.toStdString();
    // What only some users need loads when first used, never before the icon.
    const QString beforeIcon = output.first(icon);
    ASSERT_TRUE(beforeIcon.contains(QStringLiteral("file=libQt6Widgets.so.6"))) << "no loader output";
    for (const char* library : {"libcrypto.so", "libsecret-1.so", "libqrencode.so", "libXtst.so"})
        EXPECT_FALSE(beforeIcon.contains(QStringLiteral("file=") + QLatin1String(library))) << library;
    EXPECT_EQ(app.terminate(), 0);
}

// Started before any tray host, the panel opens floating without a pin; a
// tray host that starts later takes the icon, the pin appears and attaches
// the panel under the icon; a tray host that goes away takes the attached
// panel with it, and the hot key then brings the floating panel.
TEST(PomarelAppTest, ATrayHostThatComesLaterGetsTheIconAndThePanelCanAttach)
{
    Desktop desktop;
    if (!desktop.problem().isEmpty())
        GTEST_SKIP() << desktop.problem().toStdString();
    test::TempHome home;
    RunningApp app({}, desktop.programEnvironment());
    ASSERT_TRUE(app.waitFor(QStringLiteral("no tray host: the panel opens detached"))) << app.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return desktop.floatingPanel().has_value(); })) << app.output().toStdString();
    // The user chose nothing: a start under a tray host brings the tray panel.
    EXPECT_FALSE(storedDetached(home));

    ASSERT_TRUE(desktop.startTray());
    ASSERT_TRUE(app.waitFor(QStringLiteral("a tray host appeared"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("tray icon shown"))) << app.output().toStdString();
    // The pin sits at the header's trailing end (the display has no
    // compositor: the panel's outline is as wide on every side).
    const std::optional<QRect> floating = desktop.floatingPanel();
    ASSERT_TRUE(floating);
    const int outline = (floating->width() - PanelView::panelWidth) / 2;
    desktop.click(QPoint(floating->right() - outline - 22, floating->top() + outline + 22));
    EXPECT_TRUE(waitUntil([&] { return !desktop.floatingPanel() && desktop.attachedPanelShown(); }))
        << app.output().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !storedDetached(home); }));

    desktop.stopTray();
    ASSERT_TRUE(app.waitFor(QStringLiteral("the tray host went away"))) << app.output().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !desktop.attachedPanelShown(); }));
    desktop.pressHotKey();
    EXPECT_TRUE(waitUntil([&] { return desktop.floatingPanel().has_value(); })) << app.output().toStdString();
    EXPECT_EQ(app.terminate(), 0) << app.output().toStdString();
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
    EXPECT_EQ(app.terminate(), 0) << app.output().toStdString();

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

// In inert mode the panel may open and URLs may come, but nothing of the
// monitor runs: no pass, so no lsof and no other child process.
TEST(PomarelAppTest, InertModeStartsNothingOfTheMonitor)
{
    qputenv("XCTestConfigurationFilePath", "1");
    test::TempHome home;
    const QString ran = home.file(QStringLiteral("lsof-ran"));
    home.write(QStringLiteral("lsof"), "#!/bin/sh\ntouch '" + ran.toUtf8() + "'\n");
    ASSERT_TRUE(QFile::setPermissions(home.file(QStringLiteral("lsof")), QFile::ReadOwner | QFile::ExeOwner));
    ToolPaths::setOverride(Tool::Lsof, {home.file(QStringLiteral("lsof"))});
    const auto restore = qScopeGuard([] { ToolPaths::clearOverride(Tool::Lsof); });

    PomarelApp app;
    PortMonitor& monitor = app.delegate().monitor();
    QSignalSpy passes(&monitor, &PortMonitor::isRefreshingChanged);
    app.panels().install(app.menuBarExtra());
    app.menuBarExtra().show();
    app.delegate().applicationDidFinishLaunching();
    // An event from a live process no agent owns would look the agents up.
    app.delegate().openUrls({QStringLiteral("pomarel://agent-event?e=start&pid=%1").arg(::getpid())});
    // Offscreen there is no tray: the panel opens detached, and is open.
    ASSERT_TRUE(QTest::qWaitFor([] { return FloatingPanelController::shared().isVisible(); }, 20000));
    EXPECT_TRUE(monitor.isPanelOpen());
    monitor.refresh();

    EXPECT_FALSE(QTest::qWaitFor([&] { return !passes.isEmpty() || QFileInfo::exists(ran); }, 2000));
    EXPECT_FALSE(monitor.lastUpdated().has_value());
    EXPECT_TRUE(ProcessTable::snapshot().descendants(qint32(::getpid())).isEmpty());
}

// The panel's footer leads to the usage history and the settings windows.
TEST(PomarelAppTest, TheFooterOpensTheHistoryAndTheSettingsWindows)
{
    qputenv("XCTestConfigurationFilePath", "1");
    test::TempHome home;
    PomarelApp app;
    app.panels().install(app.menuBarExtra());
    app.menuBarExtra().show();
    app.delegate().applicationDidFinishLaunching();
    FloatingPanelController::shared().show();
    ASSERT_TRUE(QTest::qWaitFor([] { return FloatingPanelController::shared().isVisible(); }, 20000));
    QWidget* panel = FloatingPanelController::shared().window();
    ASSERT_TRUE(panel);
    auto* footer = panel->findChild<PanelFooter*>();
    ASSERT_TRUE(footer);

    ASSERT_TRUE(footer->historyButton() && footer->historyButton()->isVisible());
    QTest::mouseClick(footer->historyButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return app.delegate().historyWindow() && app.delegate().historyWindow()->window()
            && app.delegate().historyWindow()->window()->isVisible();
    }, 10000));

    if (!FloatingPanelController::shared().isVisible())
        FloatingPanelController::shared().show();
    ASSERT_TRUE(QTest::qWaitFor([] { return FloatingPanelController::shared().isVisible(); }, 20000));
    QTest::mouseClick(footer->settingsButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return app.delegate().settingsWindow() && app.delegate().settingsWindow()->window()
            && app.delegate().settingsWindow()->window()->isVisible();
    }, 10000));
}

// Opening a window from the attached panel closes the panel, also when the
// window is already open: a popup left over it would eat the next click.
TEST(PomarelAppTest, OpeningAWindowFromTheAttachedPanelClosesItEveryTime)
{
    qputenv("XCTestConfigurationFilePath", "1");
    test::TempHome home;
    PomarelApp app;
    app.delegate().applicationDidFinishLaunching();
    std::unique_ptr<QWidget> panel(app.panels().makeAttachedPanel());
    panel->setParent(nullptr);
    panel->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    auto* footer = panel->findChild<PanelFooter*>();
    ASSERT_TRUE(footer);

    const auto windowShown = [](const auto* controller) {
        return controller && controller->window() && controller->window()->isVisible();
    };
    for (const char* round : {"first", "again"}) {
        for (const bool history : {true, false}) {
            panel->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
            QTest::mouseClick(history ? footer->historyButton() : footer->settingsButton(), Qt::LeftButton);
            EXPECT_TRUE(QTest::qWaitFor([&] {
                return history ? windowShown(app.delegate().historyWindow())
                               : windowShown(app.delegate().settingsWindow());
            }, 10000)) << round;
            EXPECT_FALSE(panel->isVisible()) << round << (history ? " history" : " settings");
        }
    }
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
    // The kernel stops the process a moment after the signal is sent.
    const auto state = [child] { return ProcFs::readStat(child).value_or(ProcFs::Stat {}).state; };
    ASSERT_TRUE(waitUntil([&] { return state() == 'T'; })) << "state " << state();

    // The signal comes in while the event loop runs; quitting ends it.
    QTimer::singleShot(0, [] { ::kill(::getpid(), SIGTERM); });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);

    EXPECT_FALSE(controller.isPaused(agentPid));
    ASSERT_TRUE(ProcFs::readStat(child).has_value());
    EXPECT_TRUE(waitUntil([&] { return state() != 'T'; })) << "state " << state();
}

TEST(PomarelAppTest, DesktopEntryIsValidAndHandlesNoUrlScheme)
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
    const QByteArray text = file.readAll();
    // Agents' hooks run the program itself: nothing needs a URL handler,
    // which would let any web page hand it a URL.
    EXPECT_FALSE(text.contains("MimeType")) << text.toStdString();
    EXPECT_FALSE(text.contains("x-scheme-handler")) << text.toStdString();
    EXPECT_TRUE(text.split('\n').contains("Exec=pomarel"));
}

// A web page can open any pomarel:// URL through the desktop's URL handler,
// as a browser does with xdg-open or GIO. Naming an agent that did not send
// it changes nothing: the entry Pomarel installs handles no scheme, and a
// handler left by an earlier install hands the URL to a copy that drops it.
// An agent's own hook, running under the agent, still gets through.
TEST(PomarelAppTest, AnAgentEventUrlItsAgentDidNotSendChangesNothing)
{
    const QString xdgOpen = QStringLiteral("/usr/bin/xdg-open");
    const QString gio = QStringLiteral("/usr/bin/gio");
    const QString updateDatabase = QStringLiteral("/usr/bin/update-desktop-database");
    for (const QString& tool : {xdgOpen, gio, updateDatabase})
        if (!QFileInfo(tool).isExecutable())
            GTEST_SKIP() << tool.toStdString() << " is not installed";

    test::TempHome home;
    RunningApp first;
    ASSERT_TRUE(first.waitFor(QStringLiteral("pomarel.app: launched"))) << first.output().toStdString();

    // The agent the page names: alive, and it hands nothing over.
    QProcess agent;
    agent.start(QStringLiteral("/bin/sleep"), {QStringLiteral("120")});
    ASSERT_TRUE(agent.waitForStarted(10000));
    const auto stopAgent = qScopeGuard([&] {
        agent.kill();
        agent.waitForFinished(5000);
    });
    const QString forged = QStringLiteral("pomarel://agent-event?e=input&pid=%1").arg(agent.processId());

    // The program as installed: `pomarel` on the PATH, its desktop entry in
    // the user's applications folder.
    const QString bin = home.file(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QFile::link(pomarel::test::pomarelExecutable(), bin + QStringLiteral("/pomarel")));
    QFile packaged(pomarel::test::sourceDir() + QStringLiteral("/packaging/pomarel.desktop"));
    ASSERT_TRUE(packaged.open(QIODevice::ReadOnly));
    const QByteArray entry = packaged.readAll();
    const QString applications = home.file(QStringLiteral(".local/share/applications"));

    QProcessEnvironment desktop = RunningApp::environment(false);
    desktop.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
    desktop.insert(QStringLiteral("XDG_DATA_DIRS"), home.file(QStringLiteral("no-system-data")));
    desktop.insert(QStringLiteral("XDG_CONFIG_DIRS"), home.file(QStringLiteral("no-system-config")));
    desktop.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4747")); // xdg-open asks for one, never uses it
    desktop.insert(QStringLiteral("BROWSER"), QStringLiteral("/bin/false")); // no web browser as a fallback
    const auto open = [&](const QString& tool, const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(desktop);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(tool, arguments);
        EXPECT_TRUE(process.waitForFinished(20000)) << tool.toStdString();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    };
    const auto installEntry = [&](const QByteArray& text) {
        home.write(QStringLiteral(".local/share/applications/pomarel.desktop"), text);
        QProcess::execute(updateDatabase, {applications});
    };

    // What Pomarel installs: neither tool finds a handler for the scheme.
    installEntry(entry);
    EXPECT_NE(open(xdgOpen, {forged}), 0);
    EXPECT_NE(open(gio, {QStringLiteral("open"), forged}), 0);

    // An entry of an earlier install that handled the scheme, made the
    // default: both start `pomarel <URL>`, and the running copy drops it.
    QByteArray earlier = entry;
    earlier.replace("Exec=pomarel\n", "Exec=pomarel %U\nMimeType=x-scheme-handler/pomarel;\n");
    installEntry(earlier);
    home.write(QStringLiteral(".config/mimeapps.list"),
        "[Default Applications]\nx-scheme-handler/pomarel=pomarel.desktop\n");
    const QString ignored = QStringLiteral("Ignored an agent event for process %1").arg(agent.processId());
    EXPECT_EQ(open(xdgOpen, {forged}), 0);
    ASSERT_TRUE(first.waitFor(ignored)) << first.output().toStdString();
    EXPECT_EQ(open(gio, {QStringLiteral("open"), forged}), 0);
    ASSERT_TRUE(first.waitFor(ignored, 2)) << first.output().toStdString();

    // The same with no copy running: the copy it would start is not started.
    EXPECT_EQ(first.terminate(), 0) << first.output().toStdString();
    EXPECT_FALSE(first.output().contains(QStringLiteral("agent event received"))) << first.output().toStdString();
    EXPECT_EQ(open(xdgOpen, {forged}), 0);
    QThread::msleep(500);
    EXPECT_FALSE(test::PomarelInstance::running(home));

    // An agent's hook: the agent (here this process) runs a shell that runs
    // the program with its own parent's pid.
    RunningApp second;
    ASSERT_TRUE(second.waitFor(QStringLiteral("pomarel.app: launched"))) << second.output().toStdString();
    QProcess hook;
    hook.setProcessEnvironment(desktop);
    hook.start(QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("pomarel \"pomarel://agent-event?e=stop&pid=$PPID\"; true")});
    ASSERT_TRUE(hook.waitForFinished(20000));
    EXPECT_TRUE(second.waitFor(QStringLiteral("agent event received: ") + ownEvent(QStringLiteral("stop"))))
        << second.output().toStdString();
    EXPECT_EQ(second.terminate(), 0) << second.output().toStdString();
}
