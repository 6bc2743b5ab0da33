/*
 * Sends a prompt to a tmux pane in steps: load a buffer, paste it, wait, confirm, press Enter. The
 * pane's state is asked for again before the paste and before Enter, because each earlier step
 * takes time in which the agent may have left. The checks and screen reads go through the TmuxKeys
 * member, while the buffer and key commands are run here.
 */
#include "Services/Terminal/TmuxPromptAdapter.h"

#include "Model/TerminalLocator.h"
#include "Platform/ToolPaths.h"
#include "Services/Terminal/KeyTerminals.h"
#include "Services/Terminal/PromptTool.h"

#include <QUuid>
#include <thread>

namespace pomarel {

// The strings and the runner are copied first and moved into m_keys last. Members are initialized
// in the order the class declares them, so m_keys must stay declared after the others, or they
// would copy moved-from values.
TmuxPromptAdapter::TmuxPromptAdapter(
    QString tmux, QString socket, QString pane, QString tty, ProcessKey agent, CommandRunner run)
    : m_tmux(tmux)
    , m_socket(socket)
    , m_pane(pane)
    , m_run(run)
    , m_keys(std::move(tmux), std::move(socket), std::move(pane), std::move(tty), agent, std::move(run))
{ }

std::optional<QString> TmuxPromptAdapter::installed()
{
    return ToolPaths::find(Tool::Tmux);
}

std::optional<ProcessRunner::Result> TmuxPromptAdapter::tmux(
    const QStringList& arguments, const std::optional<QByteArray>& input) const
{
    // Unlike TmuxKeys::tmux(), this does not validate the socket or pane; send() does so before
    // its first call.
    return m_run(m_tmux, QStringList {QStringLiteral("-S"), m_socket} + arguments, input);
}

std::optional<PromptBlock> TmuxPromptAdapter::check() const
{
    return m_keys.ready() ? std::nullopt : std::optional(PromptBlock::noTerminal);
}

std::optional<PromptBlock> TmuxPromptAdapter::send(const QString& text, const Confirm& confirm) const
{
    if (!TerminalLocator::isValidTmuxSocket(m_socket) || !TerminalLocator::isValidTmuxPane(m_pane) || !m_keys.ready())
        return PromptBlock::noTerminal;
    const QString typed = PromptTool::typable(text);
    if (typed.trimmed().isEmpty())
        return PromptBlock::sendFailed;

    // A buffer of its own, so no other paste is disturbed; "-d" deletes it
    // with the paste.
    const QString buffer = QStringLiteral("pomarel-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    // The final "-" makes tmux read the buffer from standard input, so the prompt is not part of
    // the command line.
    if (!KeyTerminals::succeeded(
            tmux({QStringLiteral("load-buffer"), QStringLiteral("-b"), buffer, QStringLiteral("-")}, typed.toUtf8())))
        return PromptBlock::sendFailed;
    const bool pasted = m_keys.ready()
        && KeyTerminals::succeeded(tmux({QStringLiteral("paste-buffer"), QStringLiteral("-p"), QStringLiteral("-d"),
            QStringLiteral("-b"), buffer, QStringLiteral("-t"), m_pane}));
    if (!pasted) {
        // "-d" takes effect only with a paste that happened, so after a refused or failed one the
        // buffer is deleted here.
        tmux({QStringLiteral("delete-buffer"), QStringLiteral("-b"), buffer});
        return PromptBlock::noTerminal;
    }

    std::this_thread::sleep_for(PromptTool::settle);
    if (const auto reason = confirm())
        return reason;
    // From here on a failure leaves the text typed in the pane but not submitted.
    if (!m_keys.ready())
        return PromptBlock::noTerminal;
    if (!KeyTerminals::succeeded(
            tmux({QStringLiteral("send-keys"), QStringLiteral("-t"), m_pane, QStringLiteral("Enter")})))
        return PromptBlock::sendFailed;
    return std::nullopt;
}

std::optional<QString> TmuxPromptAdapter::screen() const
{
    const auto text = m_keys.screen();
    if (!text)
        return std::nullopt;
    return PromptTool::tail(*text, PromptTool::screenLines);
}

} // namespace pomarel
