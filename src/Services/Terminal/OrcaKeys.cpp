/*
 * Reads and types into an Orca terminal by running the command-line tool with the terminal's
 * handle. Each operation checks the runner, the handle and the agent just before its command,
 * since the agent may have left since the last call.
 */
#include "Services/Terminal/OrcaKeys.h"

#include "Model/TerminalLocator.h"
#include "Services/Agents/OrcaCLI.h"
#include "Services/Terminal/KeyTerminals.h"

namespace pomarel {

OrcaKeys::OrcaKeys(QString cli, QString handle, std::optional<QString> tty, ProcessKey agent, CommandRunner run)
    : m_cli(std::move(cli))
    , m_handle(std::move(handle))
    , m_tty(std::move(tty))
    , m_agent(agent)
    , m_run(std::move(run))
{ }

bool OrcaKeys::ready() const
{
    // The runner is tested because calling an empty one would throw.
    return m_run && TerminalLocator::isValidOrcaHandle(m_handle) && KeyTerminals::agentHolds(m_agent, m_tty);
}

std::optional<QString> OrcaKeys::screen()
{
    if (!ready())
        return std::nullopt;
    const auto result = m_run(m_cli,
        {QStringLiteral("terminal"), QStringLiteral("read"), QStringLiteral("--terminal"), m_handle,
            QStringLiteral("--screen"), QStringLiteral("--limit"), QStringLiteral("80"), QStringLiteral("--json")},
        std::nullopt);
    if (!KeyTerminals::succeeded(result))
        return std::nullopt;
    return OrcaCLI::renderedScreen(result->output);
}

bool OrcaKeys::send(const QString& text)
{
    const std::optional<QString> typed = KeyTerminals::typable(text, takesText());
    if (!typed || !ready())
        return false;
    // The text is joined to its option with "=", so a text that begins with a dash is not taken
    // for another option.
    const auto result = m_run(m_cli,
        {QStringLiteral("terminal"), QStringLiteral("send"), QStringLiteral("--terminal"), m_handle,
            QStringLiteral("--text=") + *typed, QStringLiteral("--json")},
        std::nullopt);
    // The tool's answer is examined along with its exit status, so a reported error fails the
    // send.
    return result && !OrcaCLI::error(result->output, result->status, QString());
}

} // namespace pomarel
