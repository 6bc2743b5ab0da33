/*
 * Reads and types into one tmux pane by running the tmux program against a given socket. Both
 * screen() and send() go through ready() first, so a pane that has changed hands or state gets no
 * command beyond the query itself. A refusal and a failed command look the same to the caller.
 */
#include "Services/Terminal/TmuxKeys.h"

#include "Model/TerminalLocator.h"
#include "Services/Terminal/KeyTerminals.h"

namespace pomarel {

TmuxKeys::TmuxKeys(QString tmux, QString socket, QString pane, QString tty, ProcessKey agent, CommandRunner run)
    : m_tmux(std::move(tmux))
    , m_socket(std::move(socket))
    , m_pane(std::move(pane))
    , m_tty(std::move(tty))
    , m_agent(agent)
    , m_run(std::move(run))
{ }

std::optional<ProcessRunner::Result> TmuxKeys::tmux(const QStringList& arguments) const
{
    // An invalid socket or pane id ends here, before any process is started.
    if (!m_run || !TerminalLocator::isValidTmuxSocket(m_socket) || !TerminalLocator::isValidTmuxPane(m_pane))
        return std::nullopt;
    return m_run(m_tmux, QStringList {QStringLiteral("-S"), m_socket} + arguments, std::nullopt);
}

bool TmuxKeys::ready() const
{
    if (!KeyTerminals::agentHolds(m_agent, m_tty))
        return false;
    const auto result = tmux({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("-t"), m_pane,
        QStringLiteral("#{pane_tty} #{pane_in_mode} #{synchronize-panes} #{pane_dead}")});
    // The whole answer must match: for the tty /dev/ttys003 that is "/dev/ttys003 0 0 0". A pane
    // in copy mode answers 1 in the first place and is refused, since keys would go to the mode
    // instead of the agent.
    return KeyTerminals::succeeded(result)
        && QString::fromUtf8(result->output).trimmed() == m_tty + QStringLiteral(" 0 0 0");
}

std::optional<QString> TmuxKeys::screen()
{
    if (!ready())
        return std::nullopt;
    return KeyTerminals::outputText(
        tmux({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"), m_pane}));
}

bool TmuxKeys::send(const QString& text)
{
    const std::optional<QString> typed = KeyTerminals::typable(text, takesText());
    if (!typed || !ready())
        return false;
    // Literal keys: tmux types the characters as they are, and "--" keeps a
    // text that begins with a dash from being read as an option.
    const auto result = tmux(
        {QStringLiteral("send-keys"), QStringLiteral("-t"), m_pane, QStringLiteral("-l"), QStringLiteral("--"), *typed});
    return KeyTerminals::succeeded(result);
}

} // namespace pomarel
