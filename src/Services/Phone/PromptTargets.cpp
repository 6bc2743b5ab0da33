/*
 * Maps an agent's row to the adapter that can type into its terminal, or to the block that says
 * why there is none. The call operator visits the row's terminal locator, and each branch collects
 * what its adapter needs: a handle, a tty, a socket and pane, or a working directory. Each adapter
 * also receives the agent's process key and the shared command runner.
 */
#include "Services/Phone/PromptTargets.h"

#include "Model/AgentRow.h"
#include "Services/Terminal/AppleTerminalPromptAdapter.h"
#include "Services/Terminal/GhosttyPromptAdapter.h"
#include "Services/Terminal/ITermPromptAdapter.h"
#include "Services/Terminal/KeyTerminals.h"
#include "Services/Terminal/OrcaPromptAdapter.h"
#include "Services/Terminal/PromptTool.h"
#include "Services/Terminal/TmuxPromptAdapter.h"

namespace pomarel {

PromptTargets::PromptTargets()
    : PromptTargets(
        [] {
            // Runs at each lookup that needs a tool, not once at construction, so the paths are
            // not held between calls.
            const KeyTerminals::Tools installed = KeyTerminals::Tools::installed();
            return Tools {installed.tmux, installed.orca};
        },
        PromptTool::run)
{ }

PromptTargets::PromptTargets(std::function<Tools()> tools, CommandRunner run)
    : m_tools(std::move(tools))
    , m_run(std::move(run))
{ }

PromptValidator::Target PromptTargets::operator()(const AgentRow& row) const
{
    using Adapter = std::shared_ptr<const PromptAdapter>;
    // Must come first, as the visit below dereferences the terminal.
    if (!row.terminal())
        return PromptBlock::noTerminal;
    const ProcessKey agent = row.member();
    // The return type is spelled out because the branches return either an adapter or a block, and
    // std::visit needs one type for all alternatives.
    return std::visit(
        [&](const auto& value) -> PromptValidator::Target {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, TerminalLocator::Orca>) {
                const std::optional<QString> cli = m_tools().orca;
                if (!cli)
                    return PromptBlock::noTerminal;
                return Adapter(std::make_shared<OrcaPromptAdapter>(*cli, value.handle, agent, m_run));
            } else if constexpr (std::is_same_v<Case, TerminalLocator::AppleTerminal>) {
                return Adapter(std::make_shared<AppleTerminalPromptAdapter>(value.tty, agent, m_run));
            } else if constexpr (std::is_same_v<Case, TerminalLocator::ITerm>) {
                return Adapter(std::make_shared<ITermPromptAdapter>(value.tty, agent, m_run));
            } else if constexpr (std::is_same_v<Case, TerminalLocator::Tmux>) {
                // The pane is checked against the agent's own terminal before
                // every paste, so a pane without a known terminal is no target.
                const std::optional<QString> tmux = m_tools().tmux;
                const std::optional<QString> tty = KeyTerminals::devicePath(row);
                if (!tmux || !tty)
                    return PromptBlock::noTerminal;
                return Adapter(std::make_shared<TmuxPromptAdapter>(*tmux, value.socket, value.pane, *tty, agent, m_run));
            } else if constexpr (std::is_same_v<Case, TerminalLocator::Ghostty>) {
                // Ghostty's adapter is given the working directory in place of a tty, so a row
                // with none, or an empty one, is no target.
                if (!row.cwd() || row.cwd()->isEmpty())
                    return PromptBlock::noTerminal;
                return Adapter(std::make_shared<GhosttyPromptAdapter>(*row.cwd(), agent, m_run));
            } else {
                // Catches every locator without a branch above; a newly added kind would compile
                // and be refused here.
                return PromptBlock::terminalUnsupported;
            }
        },
        row.terminal()->value());
}

} // namespace pomarel
