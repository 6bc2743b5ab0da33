#pragma once

#include "Model/ProcessKey.h"
#include "Services/Terminal/KeyTerminal.h"
#include "Services/Terminal/PromptAdapter.h"

namespace pomarel {

// Types a phone prompt into the Ghostty terminal that shows an agent in the
// agent's working folder, then presses enter once confirmed. Where the app
// cannot be scripted (no osascript) every operation fails.
class GhosttyPromptAdapter final : public PromptAdapter {
public:
    GhosttyPromptAdapter(QString folder, ProcessKey agent, CommandRunner run, std::function<bool()> isLocked = {});

    static const QString& script();

    bool multiline() const override { return true; }
    std::optional<PromptBlock> check() const override;
    std::optional<PromptBlock> send(const QString& text, const Confirm& confirm) const override;
    // The Ghostty screen is not read.
    std::optional<QString> screen() const override { return std::nullopt; }

private:
    QString m_folder;
    ProcessKey m_agent;
    CommandRunner m_run;
    std::function<bool()> m_isLocked;
};

} // namespace pomarel
