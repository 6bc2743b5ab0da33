/*
 * Submits a prompt to an Orca terminal in two commands, the text first and enter afterwards.
 * Between them it waits, asks for confirmation and checks the agent again. An empty result from
 * send() means success, and a value names what stopped it.
 */
#include "Services/Terminal/OrcaPromptAdapter.h"

#include "Model/TerminalLocator.h"
#include "Services/Agents/OrcaCLI.h"
#include "Services/Terminal/KeyTerminals.h"
#include "Services/Terminal/PromptTool.h"

#include <thread>

namespace pomarel {

OrcaPromptAdapter::OrcaPromptAdapter(QString cli, QString handle, ProcessKey agent, CommandRunner run)
    : m_cli(std::move(cli))
    , m_handle(std::move(handle))
    , m_agent(agent)
    , m_run(std::move(run))
{ }

bool OrcaPromptAdapter::ready() const
{
    return TerminalLocator::isValidOrcaHandle(m_handle) && KeyTerminals::agentHolds(m_agent, std::nullopt);
}

bool OrcaPromptAdapter::call(const QStringList& arguments) const
{
    // The caller's arguments go between the handle and the JSON flag, so the same call serves for
    // text and for enter.
    const auto result = m_run(m_cli,
        QStringList {QStringLiteral("terminal"), QStringLiteral("send"), QStringLiteral("--terminal"), m_handle}
            + arguments + QStringList {QStringLiteral("--json")},
        std::nullopt);
    return result && !OrcaCLI::error(result->output, result->status, QString());
}

std::optional<PromptBlock> OrcaPromptAdapter::send(const QString& text, const Confirm& confirm) const
{
    if (!ready())
        return PromptBlock::noTerminal;
    if (!call({QStringLiteral("--text=") + PromptTool::typable(text)}))
        return PromptBlock::sendFailed;
    // The pause comes before confirm(), giving the terminal time to show the typed text.
    std::this_thread::sleep_for(PromptTool::settle);
    // A refusal leaves the text typed but not submitted.
    if (const auto reason = confirm())
        return reason;
    // The pause and the confirmation take time in which the agent may exit, and enter would then
    // reach whatever program took its place.
    if (!ready())
        return PromptBlock::noTerminal;
    return call({QStringLiteral("--enter")}) ? std::nullopt : std::optional(PromptBlock::sendFailed);
}

std::optional<QString> OrcaPromptAdapter::screen() const
{
    if (!ready())
        return std::nullopt;
    const auto result = m_run(m_cli,
        {QStringLiteral("terminal"), QStringLiteral("read"), QStringLiteral("--terminal"), m_handle,
            QStringLiteral("--screen"), QStringLiteral("--limit"), QString::number(PromptTool::screenLines),
            QStringLiteral("--json")},
        std::nullopt);
    if (!KeyTerminals::succeeded(result))
        return std::nullopt;
    const auto text = OrcaCLI::screen(result->output);
    if (!text)
        return std::nullopt;
    // The line limit is applied again to the extracted text, so the result keeps to it whatever
    // the tool returned.
    return PromptTool::tail(*text, PromptTool::screenLines);
}

} // namespace pomarel
