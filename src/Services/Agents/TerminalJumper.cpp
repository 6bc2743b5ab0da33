/*
 * Brings the terminal an agent runs in to the front, in two stages. plan() runs in the background,
 * where it picks the steps for the kind of terminal, has the terminal's own tool select the right
 * tab or pane, and returns a Plan. finish() then takes that Plan and raises a desktop window
 * through the Desktop's functions, first by process, then by application name. An error in the
 * Plan does not stop the raising: the application can come forward although its tab was not found.
 */
#include "Services/Agents/TerminalJumper.h"

#include "Platform/BackgroundTask.h"
#include "Platform/ProcFs.h"
#include "Platform/ToolPaths.h"
#include "Platform/X11ActiveWindow.h"
#include "Services/Agents/OrcaCLI.h"
#include "Services/Processes/ProcessRunner.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcJump, "pomarel.terminal")

namespace pomarel::TerminalJumper {

namespace {

using namespace std::chrono_literals;

// This file's texts, translated under the context "TerminalJumper".
struct Tr {
    Q_DECLARE_TR_FUNCTIONS(TerminalJumper)
};

// Which desktop window to raise once the terminal's own tools have run.
struct Raise {
    // Processes whose window (or whose ancestors' window) shows the terminal,
    // nearest first.
    QList<qint32> processes;
    // Otherwise the window of the application of this name.
    std::optional<QString> app;
    // Raising the application was the whole jump: no window is a failure.
    bool appRequired = false;
};

// What the background part of a jump found out.
struct Plan {
    // Reported to the user after the raise below was tried, not instead of it.
    std::optional<QString> error;
    Raise raise;
};

// The application, when given, is still raised on a best effort; appRequired stays false because
// there is already an error to report.
Plan failure(const QString& error, std::optional<QString> app = std::nullopt)
{
    return Plan {error, Raise {{}, std::move(app), false}};
}

// For terminals whose tab cannot be selected: here finding no window turns into an error in
// finish().
Plan raiseApp(const QString& name)
{
    return Plan {std::nullopt, Raise {{}, name, true}};
}

// `pid` and its ancestors, nearest first, up to (not including) pid 1.
QList<qint32> processChain(qint32 pid)
{
    QList<qint32> chain;
    // Processes can end and pids be reused while the chain is read, so a repeated pid ends the
    // walk, and 64 steps bound it in any case.
    while (pid > 1 && chain.size() < 64 && !chain.contains(pid)) {
        const std::optional<ProcFs::Stat> stat = ProcFs::readStat(pid);
        // A process that cannot be read ends the chain, but the part found so far is kept.
        if (!stat)
            break;
        chain.append(pid);
        pid = stat->ppid;
    }
    return chain;
}

// The result is empty when the tool is not found as well as when ProcessRunner gives none;
// succeeded() treats both like a non-zero status.
std::optional<ProcessRunner::Result> run(Tool tool, const QStringList& arguments, std::chrono::milliseconds timeout)
{
    const std::optional<QString> executable = ToolPaths::find(tool);
    if (!executable)
        return std::nullopt;
    return ProcessRunner::run(*executable, arguments, std::nullopt, timeout);
}

bool succeeded(const std::optional<ProcessRunner::Result>& result)
{
    return result && result->status == 0;
}

// ---- tmux --------------------------------------------------------------

Plan tmuxPlan(const TerminalLocator::Tmux& tmux)
{
    // Both values become tmux arguments, so they are checked before any command is built. A
    // malformed locator raises nothing, not even the host.
    if (!TerminalLocator::isValidTmuxSocket(tmux.socket) || !TerminalLocator::isValidTmuxPane(tmux.pane))
        return failure(Tr::tr("Invalid terminal handle"));
    if (!ToolPaths::find(Tool::Tmux))
        return failure(Tr::tr("Terminal not found"), tmux.host);
    const auto command = [&tmux](QStringList arguments) {
        // Prepended in reverse, so the arguments read "-S", socket, command: tmux takes its socket
        // option only ahead of the command name.
        arguments.prepend(tmux.socket);
        arguments.prepend(QStringLiteral("-S"));
        return run(Tool::Tmux, arguments, 3s);
    };

    // The pane's session, which also tells that the server and the pane exist.
    const auto panes = command({QStringLiteral("list-panes"), QStringLiteral("-a"), QStringLiteral("-F"),
        QStringLiteral("#{pane_id} #{session_id}")});
    if (!succeeded(panes))
        return failure(Tr::tr("Terminal not found"), tmux.host);
    QString session;
    for (const QByteArray& line : panes->output.split('\n')) {
        // A line "%3 $1" puts pane %3 in session $1. The empty piece after the last line feed has
        // one field and is skipped.
        const QList<QByteArray> fields = line.trimmed().split(' ');
        if (fields.size() == 2 && QString::fromUtf8(fields[0]) == tmux.pane)
            session = QString::fromUtf8(fields[1]);
    }
    // The server answered but does not list the pane, hence a different error from the one above.
    if (session.isEmpty())
        return failure(Tr::tr("Agent's tab not found"), tmux.host);
    // The window comes first: selecting the pane makes it active within its window, but does not
    // make that window the session's current one.
    if (!succeeded(command({QStringLiteral("select-window"), QStringLiteral("-t"), tmux.pane}))
        || !succeeded(command({QStringLiteral("select-pane"), QStringLiteral("-t"), tmux.pane})))
        return failure(Tr::tr("Agent's tab not found"), tmux.host);

    // The client that shows the pane's session, the most recently used one
    // when several do; when none does, the most recently used client is
    // switched to the pane.
    struct Client {
        qint32 pid = 0;
        // Lower than any real activity time.
        qint64 activity = -1;
        QString session;
        QString tty;
    };
    std::optional<Client> showing;
    std::optional<Client> latest;
    const auto clients = command({QStringLiteral("list-clients"), QStringLiteral("-F"),
        QStringLiteral("#{client_pid} #{client_activity} #{session_id} #{client_tty}")});
    if (succeeded(clients)) {
        for (const QByteArray& line : clients->output.split('\n')) {
            const QList<QByteArray> fields = line.trimmed().split(' ');
            // Exactly four fields are expected; this also skips the empty last piece and a client
            // whose tty is missing.
            if (fields.size() != 4)
                continue;
            const Client client {
                fields[0].toInt(), fields[1].toLongLong(), QString::fromUtf8(fields[2]), QString::fromUtf8(fields[3])};
            // toInt() gives 0 for text that is no number, so unreadable pids are dropped here too,
            // along with pid 1, from which no chain could start.
            if (client.pid <= 1)
                continue;
            // With clients of this session at activity 100 and 200, the second is kept; on a tie
            // the first one listed stays.
            if (client.session == session && (!showing || client.activity > showing->activity))
                showing = client;
            if (!latest || client.activity > latest->activity)
                latest = client;
        }
    }
    // The tty names the client to switch, so it is checked before use. If the switch fails,
    // showing stays empty and only the host application is left to raise.
    if (!showing && latest && TerminalLocator::isValidTTY(latest->tty)
        && succeeded(command(
            {QStringLiteral("switch-client"), QStringLiteral("-c"), latest->tty, QStringLiteral("-t"), tmux.pane})))
        showing = latest;
    // No client shows the pane and no terminal application is known: the pane
    // is selected for the next attach, but there is nothing to bring forward.
    if (!showing && !tmux.host)
        return failure(Tr::tr("Terminal not found"));

    Plan plan;
    // The host is the fallback for when none of the client's processes has a window that can be
    // raised.
    plan.raise.app = tmux.host;
    // The client runs inside the terminal emulator, so the emulator should be among its ancestors.
    // The server's pid would not lead there, as tmux detaches its server.
    if (showing)
        plan.raise.processes = processChain(showing->pid);
    return plan;
}

// ---- GNU screen --------------------------------------------------------

Plan screenPlan(const TerminalLocator::Screen& screen)
{
    // Session and window are passed to the tool as arguments, so both are checked first.
    if (!TerminalLocator::isValidScreenSession(screen.session) || !TerminalLocator::isValidNumber(screen.window))
        return failure(Tr::tr("Invalid terminal handle"));
    if (!ToolPaths::find(Tool::Screen))
        return failure(Tr::tr("Terminal not found"), screen.host);
    if (!succeeded(run(Tool::Screen,
            {QStringLiteral("-S"), screen.session, QStringLiteral("-X"), QStringLiteral("select"), screen.window}, 3s)))
        return failure(Tr::tr("Terminal not found"), screen.host);
    Plan plan;
    plan.raise.app = screen.host;
    // A session's name begins with the pid of its server, which stays the
    // child of the terminal that started it while that terminal shows it.
    const qsizetype dot = screen.session.indexOf(QLatin1Char('.'));
    bool numeric = false;
    // "1234.pts-0.host" gives 1234. Without a dot, or with one at the start, numeric stays false
    // and only the host application is tried.
    const qint32 server = dot > 0 ? screen.session.left(dot).toInt(&numeric) : 0;
    if (numeric)
        plan.raise.processes = processChain(server);
    return plan;
}

// ---- Remote-controlled terminals ---------------------------------------

Plan weztermPlan(const TerminalLocator::Wezterm& wezterm)
{
    if (!TerminalLocator::isValidNumber(wezterm.pane))
        return failure(Tr::tr("Invalid terminal handle"));
    const QString app = TerminalLocator(wezterm).appName();
    // Once the pane is active, a missing window is not reported as an error. If the command fails,
    // raising the application is all that is left, and then a missing window is one.
    if (succeeded(run(Tool::Wezterm,
            {QStringLiteral("cli"), QStringLiteral("activate-pane"), QStringLiteral("--pane-id"), wezterm.pane}, 3s)))
        return Plan {std::nullopt, Raise {{}, app, false}};
    return raiseApp(app);
}

Plan kittyPlan(const TerminalLocator::Kitty& kitty)
{
    if (!TerminalLocator::isValidNumber(kitty.window))
        return failure(Tr::tr("Invalid terminal handle"));
    const QString app = TerminalLocator(kitty).appName();
    // The prefix "unix:" has five characters, so "unix:/tmp/kitty" is checked as "/tmp/kitty", by
    // the rule used for tmux sockets. Other kinds of address, or none, lead straight to raising
    // the application.
    const bool validSocket = kitty.socket && kitty.socket->startsWith(QLatin1String("unix:"))
        && TerminalLocator::isValidTmuxSocket(kitty.socket->mid(5));
    // kitty raises the window it focuses.
    if (validSocket
        && succeeded(run(Tool::Kitty,
            {QStringLiteral("@"), QStringLiteral("--to"), *kitty.socket, QStringLiteral("focus-window"),
                QStringLiteral("--match"), QStringLiteral("id:") + kitty.window},
            3s)))
        return Plan {std::nullopt, Raise {{}, app, false}};
    return raiseApp(app);
}

// ---- Orca ---------------------------------------------------------------

Plan orcaPlan(const TerminalLocator::Orca& orca)
{
    const QString app = TerminalLocator(orca).appName();
    if (!TerminalLocator::isValidOrcaHandle(orca.handle))
        return failure(Tr::tr("Invalid terminal handle"), app);
    const std::optional<QString> cli = OrcaCLI::url();
    if (!cli)
        return failure(Tr::tr("Orca not found"), app);
    // Orca comes forward whatever the switch said.
    return Plan {OrcaCLI::switchTerminal(*cli, orca.handle), Raise {{}, app, false}};
}

// ---- Terminal and iTerm2 -------------------------------------------------

Plan appleScriptPlan(const QString& tty, const QString& script, const QString& app)
{
    // The script passed in already contains this tty between quotes, so the check has to come
    // before osascript runs it.
    if (!TerminalLocator::isValidTTY(tty))
        return failure(Tr::tr("Invalid terminal handle"));
    // Without AppleScript (always so on Linux) these applications cannot be here.
    if (!ToolPaths::find(Tool::Osascript))
        return failure(Tr::tr("App %1 not found").arg(app));
    const auto result = run(Tool::Osascript, {QStringLiteral("-e"), script}, 10s);
    // Two failures are told apart: a script that ran but answered "notfound", and one that did not
    // finish properly.
    const bool completed = succeeded(result);
    if (completed && QString::fromUtf8(result->output).trimmed() == QLatin1String("ok"))
        return Plan {std::nullopt, Raise {{}, app, false}};
    // At least the application comes forward.
    return failure(
        completed ? Tr::tr("Agent's tab not found") : Tr::tr("AppleScript failed (Automation permission needed?)"), app);
}

Plan plan(const TerminalLocator& locator)
{
    return std::visit(
        [&locator](const auto& value) -> Plan {
            using Case = std::decay_t<decltype(value)>;
            // The cases are resolved at compile time. A new kind of locator without a branch of
            // its own falls to the last one, which only raises the application.
            if constexpr (std::is_same_v<Case, TerminalLocator::Orca>)
                return orcaPlan(value);
            else if constexpr (std::is_same_v<Case, TerminalLocator::AppleTerminal>)
                return appleScriptPlan(value.tty, terminalScript(value.tty), locator.appName());
            else if constexpr (std::is_same_v<Case, TerminalLocator::ITerm>)
                return appleScriptPlan(value.tty, iTermScript(value.tty), locator.appName());
            else if constexpr (std::is_same_v<Case, TerminalLocator::Tmux>)
                return tmuxPlan(value);
            else if constexpr (std::is_same_v<Case, TerminalLocator::Screen>)
                return screenPlan(value);
            else if constexpr (std::is_same_v<Case, TerminalLocator::Zellij>)
                return value.host ? raiseApp(*value.host) : failure(Tr::tr("Terminal not found"));
            else if constexpr (std::is_same_v<Case, TerminalLocator::Wezterm>)
                return weztermPlan(value);
            else if constexpr (std::is_same_v<Case, TerminalLocator::Kitty>)
                return kittyPlan(value);
            else
                return raiseApp(locator.appName());
        },
        locator.value());
}

// ---- The desktop ----------------------------------------------------------

bool matchesName(const X11ClientWindows::Window& window, const QString& name)
{
    // Empty names are ruled out first, so that a window without a class never matches an empty
    // application name.
    const auto same = [&name](const QString& candidate) {
        return !candidate.isEmpty() && candidate.compare(name, Qt::CaseInsensitive) == 0;
    };
    // Reverse-domain classes ("org.wezfurlong.wezterm") match by their last part.
    const QString classTail = window.className.section(QLatin1Char('.'), -1);
    if (same(window.instanceName) || same(window.className) || same(classTail))
        return true;
    // The last resort is the name of the program behind the window: "/usr/bin/kitty" matches
    // "Kitty".
    if (window.pid) {
        if (const std::optional<QString> exe = ProcFs::exePath(*window.pid))
            return same(QFileInfo(*exe).fileName());
    }
    return false;
}

std::optional<QString> finish(const Plan& plan, const Desktop& desktop)
{
    // Either function of the Desktop may be unset: without windows() there is nothing to raise,
    // and without activate() each attempt counts as failed.
    const QList<X11ClientWindows::Window> windows
        = desktop.windows ? desktop.windows() : QList<X11ClientWindows::Window> {};
    const auto raise = [&desktop](const X11ClientWindows::Window& window) {
        return desktop.activate && desktop.activate(window.id);
    };
    bool raised = false;
    // The order of the list decides: a window of the nearest process wins over one of its
    // ancestors. A window that refuses activation does not end the search.
    for (const qint32 pid : plan.raise.processes) {
        for (const X11ClientWindows::Window& window : windows) {
            if (window.pid == pid && raise(window)) {
                raised = true;
                break;
            }
        }
        if (raised)
            break;
    }
    if (!raised && plan.raise.app) {
        for (const X11ClientWindows::Window& window : windows) {
            if (matchesName(window, *plan.raise.app) && raise(window)) {
                raised = true;
                break;
            }
        }
        // An error already in the plan takes precedence, since it says more than the missing
        // window.
        if (!raised && plan.raise.appRequired && !plan.error)
            return Tr::tr("App %1 not found").arg(*plan.raise.app);
    }
    if (plan.error)
        qCDebug(lcJump).noquote() << "jump failed:" << *plan.error;
    return plan.error;
}

// A script that walks the application's tabs (`loops`, outermost first),
// runs `actions` in the one whose `item` has the tty and says "ok", or says
// "notfound". AppleScript gives up on the application after 3 seconds.
QString tabScript(const QString& applicationID, const QStringList& loops, const QString& item,
    const QStringList& actions, const QString& tty)
{
    QStringList lines;
    // Each line is indented by the given number of spaces, for readability of the script only.
    const auto add
        = [&lines](qsizetype indent, const QString& line) { lines.append(QString(indent, QLatin1Char(' ')) + line); };
    add(0, QStringLiteral("with timeout of 3 seconds"));
    add(4, QStringLiteral("tell application id \"%1\"").arg(applicationID));
    for (qsizetype depth = 0; depth < loops.size(); ++depth)
        add(8 + 4 * depth, QStringLiteral("repeat with ") + loops[depth]);
    // Two loops put the test at 16 spaces and three at 20, one step inside the innermost "repeat".
    const qsizetype inner = 8 + 4 * loops.size();
    // Both values go in with one arg() call, so a percent sign in the first is not taken for a
    // placeholder when the second is filled in.
    add(inner, QStringLiteral("if tty of %1 is \"%2\" then").arg(item, tty));
    for (const QString& action : actions)
        add(inner + 4, action);
    // Returning here leaves all the loops at once, so the actions run for the first match only.
    add(inner + 4, QStringLiteral("return \"ok\""));
    add(inner, QStringLiteral("end if"));
    for (qsizetype depth = loops.size() - 1; depth >= 0; --depth)
        add(8 + 4 * depth, QStringLiteral("end repeat"));
    add(4, QStringLiteral("end tell"));
    add(0, QStringLiteral("end timeout"));
    // Reached only when no tab had the tty. A timeout raises an AppleScript error instead, which
    // appleScriptPlan() sees as a failed run.
    add(0, QStringLiteral("return \"notfound\""));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

Desktop Desktop::live()
{
    return Desktop {&X11ClientWindows::list, &X11ActiveWindow::activate};
}

QFuture<std::optional<QString>> jump(const TerminalLocator& locator, const Desktop& desktop)
{
    // The locator and desktop are captured by value, because the lambdas can run after the
    // caller's objects are gone.
    return whenFinished(runInBackground([locator] { return plan(locator); }), QCoreApplication::instance(),
        [desktop](const Plan& plan) { return finish(plan, desktop); });
}

QString terminalScript(const QString& tty)
{
    // The tab is selected and its window moved to the front before the application is activated,
    // so the right window is on top when it appears.
    return tabScript(QStringLiteral("com.apple.Terminal"),
        {QStringLiteral("w in windows"), QStringLiteral("t in tabs of w")}, QStringLiteral("t"),
        {QStringLiteral("set selected of t to true"), QStringLiteral("set index of w to 1"),
            QStringLiteral("activate")},
        tty);
}

QString iTermScript(const QString& tty)
{
    // A third loop is needed because an iTerm2 tab can be split into several sessions, and the tty
    // belongs to the session. Selection then goes from the outside in: window, tab, session.
    return tabScript(QStringLiteral("com.googlecode.iterm2"),
        {QStringLiteral("w in windows"), QStringLiteral("t in tabs of w"), QStringLiteral("s in sessions of t")},
        QStringLiteral("s"),
        {QStringLiteral("select w"), QStringLiteral("select t"), QStringLiteral("select s"),
            QStringLiteral("activate")},
        tty);
}

} // namespace pomarel::TerminalJumper
