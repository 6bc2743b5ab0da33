#pragma once

#include "Services/Phone/PromptValidator.h"
#include "Services/Terminal/KeyTerminal.h"

#include <QString>
#include <functional>
#include <optional>

namespace pomarel {

struct AgentRow;

// The terminal adapter that types a phone prompt into an agent, by the
// agent's terminal, or why there is none: tmux panes and Orca terminals
// through their tools (only where the tool is installed at its fixed path),
// Terminal, iTerm2 and Ghostty through their scripts (which find no script
// runner here and say so when asked), and every other terminal unsupported.
// Called on the main thread; builds adapters and runs nothing.
class PromptTargets {
public:
    // The tools the adapters drive; nothing for one not installed.
    struct Tools {
        std::optional<QString> tmux;
        std::optional<QString> orca;
    };

    // The installed tools and the standard command runner.
    PromptTargets();
    PromptTargets(std::function<Tools()> tools, CommandRunner run);

    PromptValidator::Target operator()(const AgentRow& row) const;

private:
    std::function<Tools()> m_tools;
    CommandRunner m_run;
};

} // namespace pomarel
