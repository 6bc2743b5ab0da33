#pragma once

#include "Services/Terminal/ScriptedPromptAdapter.h"

namespace pomarel {

// Types a phone prompt into the agent's iTerm2 session: a bracketed paste
// without a line end, then, once confirmed, an empty line that submits it.
// Where the app cannot be scripted (no osascript) every operation fails.
class ITermPromptAdapter final : public ScriptedPromptAdapter {
public:
    ITermPromptAdapter(QString tty, ProcessKey agent, CommandRunner run, std::function<bool()> isLocked = {});

    // The script: the shared `pasted` handler and the session-finding run handler.
    static const QString& script();

    std::optional<PromptBlock> send(const QString& text, const Confirm& confirm) const override;
};

} // namespace pomarel
