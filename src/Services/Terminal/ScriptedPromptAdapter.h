#pragma once

#include "Model/ProcessKey.h"
#include "Services/Terminal/KeyTerminal.h"
#include "Services/Terminal/PromptAdapter.h"

namespace pomarel {

// What the terminal apps driven by a script have in common: the script finds
// the agent's terminal by `target` (a tty or a folder, as the script reads
// it), answers "find" for the check and "screen" for the last lines. Where the
// app cannot be scripted (no osascript) every operation fails.
class ScriptedPromptAdapter : public PromptAdapter {
public:
    bool multiline() const override { return true; }
    std::optional<PromptBlock> check() const override;
    std::optional<QString> screen() const override;

protected:
    // `agent`: the agent's process, which must hold its terminal's
    // foreground whenever something is typed; `isLocked`: whether the screen
    // is locked (absent: the login session says).
    ScriptedPromptAdapter(
        const QString& script, QString target, ProcessKey agent, CommandRunner run, std::function<bool()> isLocked);

    const QString& m_script;
    QString m_target;
    ProcessKey m_agent;
    CommandRunner m_run;
    std::function<bool()> m_isLocked;
};

} // namespace pomarel
