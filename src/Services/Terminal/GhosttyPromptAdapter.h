#pragma once

#include "Services/Terminal/ScriptedPromptAdapter.h"

namespace pomarel {

// Types a phone prompt into the Ghostty terminal that shows an agent in the
// agent's working folder, then presses enter once confirmed.
class GhosttyPromptAdapter final : public ScriptedPromptAdapter {
public:
    GhosttyPromptAdapter(QString folder, ProcessKey agent, CommandRunner run, std::function<bool()> isLocked = {});

    static const QString& script();

    std::optional<PromptBlock> send(const QString& text, const Confirm& confirm) const override;
    // The Ghostty screen is not read.
    std::optional<QString> screen() const override { return std::nullopt; }
};

} // namespace pomarel
