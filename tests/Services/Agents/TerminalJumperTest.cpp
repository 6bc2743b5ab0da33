/*
 * Brings the terminal that shows an agent to the front and, where the terminal has tabs or panes,
 * selects the right one. TerminalJumper::jump() works asynchronously and its future holds either
 * nothing, meaning success, or the message for the user. Most tests give it a FakeDesktop with a
 * made-up window list, so the windows it raised can be compared by id; the last one uses a real
 * window manager. External tools are replaced through ToolPaths overrides, which outlast a test
 * unless they are cleared.
 */
#include "Services/Agents/TerminalJumper.h"

#include "Platform/ProcFs.h"
#include "Platform/X11KeyEvents.h"
#include "Platform/ToolPaths.h"
#include "Services/Processes/ProcessRunner.h"
#include "Support/PortsFakeTool.h"
#include "Support/PrivateXServer.h"
#include "Support/SpawnedGroup.h"
#include "Support/TempHome.h"
#include "Support/TmuxServer.h"
#include "Support/WindowManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pomarel;
using namespace std::chrono_literals;
using X11ClientWindows::Window;

namespace {

// Has the form that the jump accepts for Orca: "term_" followed by a UUID.
const QString handle = QStringLiteral("term_0f8fad5b-d9cb-469f-a165-70867728950e");

// A desktop with the given windows that records what was raised.
struct FakeDesktop {
    QList<Window> windows;
    QList<quint32> raised;

    // Both callbacks hold a pointer to this object, so it has to stay alive and in place until the
    // jump has finished. Raising always reports success, so an error message in these tests comes
    // from elsewhere.
    TerminalJumper::Desktop desktop()
    {
        return TerminalJumper::Desktop {
            [this] { return windows; },
            [this](quint32 window) {
                raised.append(window);
                return true;
            },
        };
    }
};

// Waits for the future within a limit. result() would block on an unfinished future, so a jump
// that takes too long gives a text of its own that no test expects, and the comparison fails
// instead of hanging.
std::optional<QString> jump(const TerminalLocator& locator, FakeDesktop& desktop)
{
    const QFuture<std::optional<QString>> future = TerminalJumper::jump(locator, desktop.desktop());
    EXPECT_TRUE(test::eventually([&] { return future.isFinished(); }, 15000));
    return future.isFinished() ? future.result() : std::optional<QString>(QStringLiteral("(still running)"));
}

// Points `tool` at a fake for the life of the object.
struct FakeTool {
    // Declared before path, because members are initialised in this order whatever the constructor
    // lists.
    Tool tool;
    QString path;
    FakeTool(Tool tool, const QString& folder, const QByteArray& body)
        : tool(tool)
        , path(test::writeFakeTool(folder, ToolPaths::name(tool), body))
    {
        // Overrides belong to the whole process, so the destructor has to undo this one. A copy of
        // the object would clear it too early.
        ToolPaths::setOverride(tool, {path});
    }
    ~FakeTool() { ToolPaths::clearOverride(tool); }
};

} // namespace

TEST(TerminalJumperTest, RaisesTheTerminalApplicationByItsName)
{
    FakeDesktop desktop;
    desktop.windows = {
        Window {1, std::nullopt, QStringLiteral("xterm"), QStringLiteral("XTerm")},
        Window {2, std::nullopt, QStringLiteral("kitty"), QStringLiteral("kitty")},
        Window {3, std::nullopt, QStringLiteral("org.wezfurlong.wezterm"), QStringLiteral("org.wezfurlong.wezterm")},
    };
    // An empty list makes the tool count as not installed, so a real kitty or wezterm on the
    // machine is not asked and the jump has to rely on the window list.
    ToolPaths::setOverride(Tool::Kitty, {});
    ToolPaths::setOverride(Tool::Wezterm, {});
    const auto restore = qScopeGuard([] {
        ToolPaths::clearOverride(Tool::Kitty);
        ToolPaths::clearOverride(Tool::Wezterm);
    });

    struct Case {
        TerminalLocator locator;
        std::optional<QString> result;
        QList<quint32> raised;
    };
    // Success means no text and exactly one raised window. For Zellij the last field names the
    // terminal application: with "kitty" window 2 is raised, and without it there is nothing to
    // look for.
    const Case cases[] = {
        {TerminalLocator::Kitty {QStringLiteral("3"), std::nullopt}, std::nullopt, {2}},
        {TerminalLocator::Wezterm {QStringLiteral("4")}, std::nullopt, {3}},
        {TerminalLocator::App {QStringLiteral("XTerm")}, std::nullopt, {1}},
        {TerminalLocator::App {QStringLiteral("Konsole")}, QStringLiteral("App Konsole not found"), {}},
        {TerminalLocator::Ghostty {}, QStringLiteral("App Ghostty not found"), {}},
        // A multiplexer whose terminal is unknown has nothing to raise.
        {TerminalLocator::Zellij {QStringLiteral("s"), QStringLiteral("1"), std::nullopt},
            QStringLiteral("Terminal not found"), {}},
        {TerminalLocator::Zellij {QStringLiteral("s"), QStringLiteral("1"), QStringLiteral("kitty")}, std::nullopt,
            {2}},
        // Without AppleScript there is no Terminal or iTerm2 here.
        {TerminalLocator::AppleTerminal {QStringLiteral("/dev/ttys003")}, QStringLiteral("App Terminal not found"), {}},
        {TerminalLocator::ITerm {QStringLiteral("/dev/ttys003")}, QStringLiteral("App iTerm not found"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locator.appName().toStdString());
        desktop.raised = {}; // not clear(): Qt compares an emptied list to an empty one with memcmp on a null pointer
        EXPECT_EQ(jump(c.locator, desktop), c.result);
        EXPECT_EQ(desktop.raised, c.raised);
    }
}

TEST(TerminalJumperTest, SwitchesOrcaWithItsToolAndReportsItsErrors)
{
    test::TempHome home;
    FakeDesktop desktop;
    desktop.windows = {Window {7, std::nullopt, QStringLiteral("orca"), QStringLiteral("Orca")}};

    ToolPaths::setOverride(Tool::Orca, {});
    // Without the tool the tab cannot be switched, but the window is still brought forward, so the
    // user gets both the window and the message.
    EXPECT_EQ(jump(TerminalLocator::Orca {handle}, desktop), QStringLiteral("Orca not found"));
    EXPECT_EQ(desktop.raised, QList<quint32> {7});
    // The tool is still missing here, yet the message is about the handle: its form is checked
    // before the tool is looked up.
    EXPECT_EQ(jump(TerminalLocator::Orca {QStringLiteral("term_x; rm -rf ~")}, desktop),
        QStringLiteral("Invalid terminal handle"));

    const QString arguments = home.file(QStringLiteral("arguments"));
    struct Case {
        QByteArray body;
        std::optional<QString> result;
    };
    // Success takes both exit status 0 and "ok": true, as the second case shows by printing ok and
    // then failing. A code in the answer is added to the message in brackets.
    const Case cases[] = {
        {"echo '{\"ok\":true}'", std::nullopt},
        {"echo '{\"ok\":true}'; exit 1", QStringLiteral("Orca couldn't switch tabs")},
        {"echo '{\"ok\":false,\"error\":{\"code\":\"not_found\"}}'",
            QStringLiteral("Orca couldn't switch tabs (not_found)")},
        {"echo 'not json'", QStringLiteral("Orca couldn't switch tabs")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        // The fake first writes its arguments to a file, one per line, and then runs the body of
        // the case, whose last command sets the exit status.
        FakeTool orca(Tool::Orca, home.path(), "printf '%s\\n' \"$@\" > '" + arguments.toUtf8() + "'\n" + c.body);
        desktop.raised = {};
        EXPECT_EQ(jump(TerminalLocator::Orca {handle}, desktop), c.result);
        // The window comes forward even when switching the tab fails.
        EXPECT_EQ(desktop.raised, QList<quint32> {7});
        QFile file(arguments);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Comparing the whole list proves the handle arrives as one argument of its own and that
        // JSON output is requested.
        EXPECT_EQ(file.readAll(), "terminal\nswitch\n--terminal\n" + handle.toUtf8() + "\n--json\n");
    }
}

TEST(TerminalJumperTest, SelectsATabByTtyWithAppleScriptWhereThereIsOne)
{
    test::TempHome home;
    FakeDesktop desktop;
    struct Case {
        QByteArray body;
        std::optional<QString> result;
    };
    // The first word printed decides, and its line end is ignored. A failing exit status overrules
    // a printed "ok".
    const Case cases[] = {
        {"printf 'ok\\n'", std::nullopt},
        {"echo notfound", QStringLiteral("Agent's tab not found")},
        {"echo ok; exit 1", QStringLiteral("AppleScript failed (Automation permission needed?)")},
    };
    const QString script = home.file(QStringLiteral("script"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        // The script text is the tool's second argument. printf '%s' adds no newline, so the
        // recorded text can be compared exactly.
        FakeTool osascript(Tool::Osascript, home.path(), "printf '%s' \"$2\" > '" + script.toUtf8() + "'\n" + c.body);
        // The desktop has no windows, so success here rests on the script alone, which activates
        // the application itself.
        EXPECT_EQ(jump(TerminalLocator::ITerm {QStringLiteral("/dev/pts/4")}, desktop), c.result);
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(file.readAll()), TerminalJumper::iTermScript(QStringLiteral("/dev/pts/4")));
    }

    // The timeout keeps an application that does not answer from holding up the jump. "ok" and
    // "notfound" are the two words the jump tells apart.
    EXPECT_EQ(TerminalJumper::terminalScript(QStringLiteral("/dev/ttys003")),
        QStringLiteral("with timeout of 3 seconds\n"
                       "    tell application id \"com.apple.Terminal\"\n"
                       "        repeat with w in windows\n"
                       "            repeat with t in tabs of w\n"
                       "                if tty of t is \"/dev/ttys003\" then\n"
                       "                    set selected of t to true\n"
                       "                    set index of w to 1\n"
                       "                    activate\n"
                       "                    return \"ok\"\n"
                       "                end if\n"
                       "            end repeat\n"
                       "        end repeat\n"
                       "    end tell\n"
                       "end timeout\n"
                       "return \"notfound\""));
    // Takes the seven lines from the fifth on, the part that works on sessions: iTerm2 has them
    // below its tabs, so window, tab and session are selected in turn.
    EXPECT_EQ(TerminalJumper::iTermScript(QStringLiteral("/dev/ttys003")).split(QLatin1Char('\n')).mid(4, 7),
        (QStringList {
            QStringLiteral("                repeat with s in sessions of t"),
            QStringLiteral("                    if tty of s is \"/dev/ttys003\" then"),
            QStringLiteral("                        select w"),
            QStringLiteral("                        select t"),
            QStringLiteral("                        select s"),
            QStringLiteral("                        activate"),
            QStringLiteral("                        return \"ok\""),
        }));
}

// A tmux client in a terminal of its own (`script` gives it one): the jump
// raises the window of the terminal that shows the client.
TEST(TerminalJumperTest, RaisesTheWindowOfTheTerminalThatShowsTheTmuxClient)
{
    const std::optional<QString> tmux = ToolPaths::find(Tool::Tmux);
    if (!tmux || !QFile::exists(QStringLiteral("/usr/bin/script")))
        GTEST_SKIP() << "tmux or script is not installed";
    test::TempHome home;
    // A socket inside the temporary home keeps this server apart from any tmux the user is
    // running.
    const QString socket = home.file(QStringLiteral("tmux.sock"));
    // Gives an empty text both when tmux fails and when it prints nothing, so callers check for
    // text where they need success.
    const auto tmuxOutput = [&](const QStringList& arguments) {
        const auto result
            = ProcessRunner::run(*tmux, QStringList {QStringLiteral("-S"), socket} + arguments, std::nullopt, 5s);
        return result && result->status == 0 ? QString::fromUtf8(result->output).trimmed() : QString();
    };
    // -P with this format prints the id of the new pane, which the locator needs later.
    const QString pane = tmuxOutput(
        {QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("agents"),
            QStringLiteral("-P"), QStringLiteral("-F"), QStringLiteral("#{pane_id}"), QStringLiteral("sleep 600")});
    // Declared after the home, so it runs first and the server is gone before its socket folder is
    // removed. Killing a server that has already stopped does no harm.
    const auto stopServer = qScopeGuard([&] { tmuxOutput({QStringLiteral("kill-server")}); });
    ASSERT_FALSE(pane.isEmpty());
    // The client shows another session; the jump switches it to the agent's.
    ASSERT_FALSE(tmuxOutput({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"),
                                QStringLiteral("other"), QStringLiteral("-P"), QStringLiteral("sleep 600")})
                     .isEmpty());
    // exec lets script take over the shell's process, so terminal.pid() is the terminal itself and
    // can own window 6 below. Its own log goes to /dev/null.
    test::SpawnedGroup terminal({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
        QStringLiteral("exec /usr/bin/script -qfc \"%1 -S %2 attach -t other\" /dev/null </dev/null >/dev/null 2>&1")
            .arg(*tmux, socket)});
    // The client attaches some time after the process starts, and a jump made earlier would find
    // no client to follow.
    ASSERT_TRUE(test::eventually([&] { return !tmuxOutput({QStringLiteral("list-clients")}).isEmpty(); }));

    FakeDesktop desktop;
    // Window 5 belongs to the test process and is there to be passed over; the client runs inside
    // script, the owner of window 6. Name and class are equal, so the pid has to decide.
    desktop.windows = {
        Window {5, qint32(::getpid()), QStringLiteral("xterm"), QStringLiteral("XTerm")},
        Window {6, terminal.pid(), QStringLiteral("xterm"), QStringLiteral("XTerm")},
    };
    EXPECT_EQ(jump(TerminalLocator::Tmux {socket, pane, std::nullopt}, desktop), std::nullopt);
    EXPECT_EQ(desktop.raised, QList<quint32> {6});
    // The client was attached to "other", so seeing "agents" proves that the jump switched its
    // session.
    EXPECT_EQ(tmuxOutput({QStringLiteral("list-clients"), QStringLiteral("-F"), QStringLiteral("#{session_name}")}),
        QStringLiteral("agents"));

    // The server has gone: the terminal is not there any more.
    tmuxOutput({QStringLiteral("kill-server")});
    // clear() is enough here, because the check below asks isEmpty() and compares no lists.
    desktop.raised.clear();
    EXPECT_EQ(jump(TerminalLocator::Tmux {socket, pane, std::nullopt}, desktop), QStringLiteral("Terminal not found"));
    EXPECT_TRUE(desktop.raised.isEmpty());
    // The server is gone by now, yet the answer is not "Terminal not found": a socket path that is
    // not absolute is refused before tmux is asked.
    EXPECT_EQ(jump(TerminalLocator::Tmux {QStringLiteral("relative/sock"), pane, std::nullopt}, desktop),
        QStringLiteral("Invalid terminal handle"));
}

// An agent in a tmux pane that no client shows (a detached session, no
// terminal application known): nothing can be brought forward, and the jump
// says so rather than reporting success.
TEST(TerminalJumperTest, ReportsATmuxPaneThatNoTerminalShows)
{
    test::TmuxServer tmux;
    if (!tmux.isUsable())
        GTEST_SKIP() << "tmux is not installed";
    const auto pane = tmux.start({QStringLiteral("/bin/cat")});
    ASSERT_TRUE(pane);
    // The replacement text keeps a failed command from passing as an empty client list.
    ASSERT_EQ(tmux.run({QStringLiteral("list-clients")}).value_or(QStringLiteral("(failed)")).trimmed(), QString());

    FakeDesktop desktop;
    // This window belongs to the test process and must stay untouched as long as the locator names
    // no application.
    desktop.windows = {Window {7, qint32(::getpid()), QStringLiteral("xterm"), QStringLiteral("XTerm")}};
    EXPECT_EQ(jump(TerminalLocator::Tmux {tmux.socket(), pane->id, std::nullopt}, desktop),
        QStringLiteral("Terminal not found"));
    EXPECT_TRUE(desktop.raised.isEmpty());

    // With the terminal application known, its window is brought forward.
    EXPECT_EQ(jump(TerminalLocator::Tmux {tmux.socket(), pane->id, QStringLiteral("xterm")}, desktop), std::nullopt);
    // There is still no client, so the application's name alone leads to window 7.
    EXPECT_EQ(desktop.raised, QList<quint32> {7});
}

TEST(TerminalJumperTest, SelectsTheAgentsScreenWindow)
{
    const std::optional<QString> screen = ToolPaths::find(Tool::Screen);
    if (!screen)
        GTEST_SKIP() << "GNU screen is not installed";
    test::TempHome home;
    const QString folder = home.file(QStringLiteral("screens"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // GNU screen rejects a socket folder that others can access, so the rights are cut down to the
    // owner.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Set in the test's own environment so that both the commands below and the screen started by
    // the jump inherit it and meet in the same folder.
    qputenv("SCREENDIR", QFile::encodeName(folder));
    const auto screenRun = [&](const QStringList& arguments) {
        const auto result = ProcessRunner::run(*screen, arguments, std::nullopt, 5s);
        return result && result->status == 0;
    };
    ASSERT_TRUE(screenRun(
        {QStringLiteral("-dmS"), QStringLiteral("agents"), QStringLiteral("/bin/sleep"), QStringLiteral("600")}));
    // The order matters: quitting needs SCREENDIR to find the session, so the variable is removed
    // afterwards.
    const auto quit = qScopeGuard([&] {
        screenRun({QStringLiteral("-S"), QStringLiteral("agents"), QStringLiteral("-X"), QStringLiteral("quit")});
        qunsetenv("SCREENDIR");
    });
    // "-dmS" returns before the session takes commands: wait until it does.
    ASSERT_TRUE(test::eventually(
        [&] { return screenRun({QStringLiteral("-S"), QStringLiteral("agents"), QStringLiteral("-Q"), QStringLiteral("windows")}); },
        15000));
    // Opens a second window, which becomes the current one, so choosing window 0 in the jump is a
    // real change.
    ASSERT_TRUE(screenRun({QStringLiteral("-S"), QStringLiteral("agents"), QStringLiteral("-X"),
        QStringLiteral("screen"), QStringLiteral("/bin/sleep"), QStringLiteral("601")}));

    FakeDesktop desktop;
    // There are no windows on the desktop, yet the jump succeeds: selecting the screen window is
    // enough when the terminal application is unknown.
    EXPECT_EQ(jump(TerminalLocator::Screen {QStringLiteral("agents"), QStringLiteral("0"), std::nullopt}, desktop),
        std::nullopt);
    EXPECT_EQ(jump(TerminalLocator::Screen {QStringLiteral("gone"), QStringLiteral("0"), std::nullopt}, desktop),
        QStringLiteral("Terminal not found"));
    // A window given as "-X" would reach screen looking like an option, so it is refused by its
    // form.
    EXPECT_EQ(jump(TerminalLocator::Screen {QStringLiteral("agents"), QStringLiteral("-X"), std::nullopt}, desktop),
        QStringLiteral("Invalid terminal handle"));
}

// Under a real window manager, the jump brings forward the xterm whose tmux
// client shows the agent's pane.
TEST(TerminalJumperTest, RaisesTheTerminalWindowOfTheTmuxClient)
{
    POMAREL_RUN_ON_PRIVATE_X_SERVER();
    for (const char* program : {"/usr/bin/openbox", "/usr/bin/xterm"}) {
        if (!QFileInfo(QString::fromLatin1(program)).isExecutable())
            GTEST_SKIP() << program << " is not installed";
    }
    test::TmuxServer tmux;
    if (!tmux.isUsable())
        GTEST_SKIP() << "tmux is not installed";
    const auto pane = tmux.start({QStringLiteral("/bin/cat")});
    ASSERT_TRUE(pane);
    // Clears TMUX for the client, since tmux declines to attach when it believes it is already
    // running inside a session, as it would if the tests were started from one.
    const QHash<QString, QString> environment {{QStringLiteral("TMUX"), QString()}};
    // Started before the xterms, so that it manages their windows from the beginning, and
    // destroyed after them.
    test::WindowManager windowManager;
    ASSERT_TRUE(windowManager.isReady()) << windowManager.problem().toStdString();
    test::SpawnedGroup client({QStringLiteral("/usr/bin/xterm"), QStringLiteral("-e"), tmux.tmux(),
                                  QStringLiteral("-S"), tmux.socket(), QStringLiteral("attach")},
        environment);
    test::SpawnedGroup other({QStringLiteral("/usr/bin/xterm"), QStringLiteral("-e"), QStringLiteral("/bin/sleep"),
        QStringLiteral("600")});
    ASSERT_TRUE(client.started() && other.started());
    std::optional<quint32> clientWindow;
    std::optional<quint32> otherWindow;
    // Two windows and one tmux client appear at their own pace, and the jump needs the client and
    // its window in place. The ids of the last try stay in the variables above.
    ASSERT_TRUE(test::eventually(
        [&] {
            clientWindow = X11KeyEvents::terminalWindow(client.pid());
            otherWindow = X11KeyEvents::terminalWindow(other.pid());
            return clientWindow && otherWindow && tmux.run({QStringLiteral("list-clients")}).value_or(QString()).size() > 0;
        },
        30000))
        << "windows " << clientWindow.has_value() << otherWindow.has_value() << ", clients: "
        << tmux.run({QStringLiteral("list-clients")}).value_or(QStringLiteral("(none)")).toStdString();
    // Puts the other xterm in front first; otherwise the client's window might already be active
    // and the final check would pass without the jump doing anything.
    ASSERT_TRUE(X11KeyEvents::raise(*otherWindow));

    // Called without a desktop argument, so unlike in the tests above the real window list and the
    // real raise are used.
    const QFuture<std::optional<QString>> future
        = TerminalJumper::jump(TerminalLocator::Tmux {tmux.socket(), pane->id, std::nullopt});
    ASSERT_TRUE(test::eventually([&] { return future.isFinished(); }, 15000));
    EXPECT_EQ(future.result(), std::nullopt);
    // The window manager activates the window in its own time, possibly after the future has
    // finished, so the active window is polled.
    EXPECT_TRUE(test::eventually([&] { return X11KeyEvents::activeWindow() == clientWindow; }, 5000));
}
