#pragma once

#include "Model/ProcessKey.h"
#include "Services/Terminal/KeyTerminal.h"
#include "Services/Terminal/PromptAdapter.h"

namespace pomarel {

// Types a phone prompt into the agent's iTerm2 session: a bracketed paste
// without a line end, then, once confirmed, an empty line that submits it.
// Where the app cannot be scripted (no osascript) every operation fails.
class ITermPromptAdapter final : public PromptAdapter {
public:
    ITermPromptAdapter(QString tty, ProcessKey agent, CommandRunner run, std::function<bool()> isLocked = {});

    // The script: the shared `pasted` handler and the session-finding run handler.
    static const QString& script();

    bool multiline() const override { return true; }
    std::optional<PromptBlock> check() const override;
    std::optional<PromptBlock> send(const QString& text, const Confirm& confirm) const override;
    std::optional<QString> screen() const override;

private:
    QString m_tty;
    ProcessKey m_agent;
    CommandRunner m_run;
    std::function<bool()> m_isLocked;
};

} // namespace pomarel
