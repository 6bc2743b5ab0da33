#pragma once

#include "Model/ProcessKey.h"
#include "Services/Terminal/KeyTerminal.h"
#include "Services/Terminal/PromptAdapter.h"

namespace pomarel {

// Types a phone prompt into the agent's tab of the Terminal app: a
// bracketed paste through "do script", which also submits it. Where the app
// cannot be scripted (no osascript) every operation fails.
class AppleTerminalPromptAdapter final : public PromptAdapter {
public:
    // `tty`: the tab's device path; `agent`: the agent's process, which must
    // hold that terminal's foreground whenever something is typed;
    // `isLocked`: whether the screen is locked (absent: the login session says).
    AppleTerminalPromptAdapter(QString tty, ProcessKey agent, CommandRunner run, std::function<bool()> isLocked = {});

    // The script: the shared `pasted` handler and the tab-finding run handler.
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
