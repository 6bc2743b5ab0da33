#pragma once

#include "Services/Terminal/ScriptedPromptAdapter.h"

namespace pomarel {

// Types a phone prompt into the agent's tab of the Terminal app: a
// bracketed paste through "do script", which also submits it.
class AppleTerminalPromptAdapter final : public ScriptedPromptAdapter {
public:
    // `tty`: the tab's device path; `agent`: the agent's process, which must
    // hold that terminal's foreground whenever something is typed;
    // `isLocked`: whether the screen is locked (absent: the login session says).
    AppleTerminalPromptAdapter(QString tty, ProcessKey agent, CommandRunner run, std::function<bool()> isLocked = {});

    // The script: the shared `pasted` handler and the tab-finding run handler.
    static const QString& script();

    std::optional<PromptBlock> send(const QString& text, const Confirm& confirm) const override;
};

} // namespace pomarel
