/*
 * Each test gets its own tmux server through a socket in m_dir, so an already running tmux is left
 * alone. run() is the one place that calls tmux; start(), capture() and the destructor go through
 * it and get nothing back when tmux is unusable or exits with a non-zero status.
 */
#include "Support/TmuxServer.h"

#include "Platform/ProcFs.h"
#include "Platform/TerminalForeground.h"
#include "Platform/ToolPaths.h"
#include "Services/Processes/ProcessRunner.h"
#include "Support/SpawnedGroup.h"

namespace pomarel::test {

using namespace std::chrono_literals;

TmuxServer::TmuxServer()
{
    if (const std::optional<QString> tmux = ToolPaths::find(Tool::Tmux); tmux && m_dir.isValid())
        m_tmux = *tmux;
}

TmuxServer::~TmuxServer()
{
    // The members outlive this body, so the socket's folder still exists while the server is told
    // to stop.
    if (isUsable())
        run({QStringLiteral("kill-server")});
}

std::optional<QString> TmuxServer::run(const QStringList& arguments) const
{
    if (!isUsable())
        return std::nullopt;
    const auto result = ProcessRunner::run(
        m_tmux, QStringList {QStringLiteral("-S"), socket()} + arguments, std::nullopt, 10s);
    if (!result || result->status != 0)
        return std::nullopt;
    return QString::fromUtf8(result->output);
}

std::optional<TmuxServer::Pane> TmuxServer::start(
    const QStringList& argv, int width, int height, const QStringList& environment, const QString& folder)
{
    // -d keeps the session detached, and -P with -F prints one line such as "%0 /dev/pts/7 4242",
    // which is split below into pane, terminal and pid. The counter gives s0, s1 and so on, and
    // moves on even when a start fails.
    QStringList arguments {QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-P"),
        QStringLiteral("-F"), QStringLiteral("#{pane_id} #{pane_tty} #{pane_pid}"), QStringLiteral("-s"),
        QStringLiteral("s%1").arg(m_sessions++), QStringLiteral("-x"), QString::number(width), QStringLiteral("-y"),
        QString::number(height)};
    for (const QString& variable : environment)
        arguments << QStringLiteral("-e") << variable;
    if (!folder.isEmpty())
        arguments << QStringLiteral("-c") << folder;
    arguments << argv;
    const std::optional<QString> output = run(arguments);
    if (!output)
        return std::nullopt;
    const QStringList fields = output->trimmed().split(QLatin1Char(' '));
    if (fields.size() != 3)
        return std::nullopt;
    const qint32 pid = fields[2].toInt();
    // A pid alone can be reused, so the start time is read as well; a program that has already
    // gone gives nothing.
    const std::optional<ProcFs::Stat> stat = ProcFs::readStat(pid);
    if (!stat)
        return std::nullopt;
    const ProcessKey process {pid, ProcFs::startSecFromTicks(stat->startTicks)};
    // Ready once the program holds its terminal's foreground.
    if (!eventually([&] { return TerminalForeground::holds(process.pid, process.startSec, fields[1]); }))
        return std::nullopt;
    return Pane {fields[0], fields[1], process};
}

QString TmuxServer::capture(const QString& pane) const
{
    return run({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"), pane}).value_or(QString());
}

} // namespace pomarel::test
