#pragma once

#include "Model/ProcessKey.h"
#include "Services/Terminal/KeyTerminal.h"
#include "Services/Terminal/PromptAdapter.h"

namespace pomarel {

// Types a phone prompt into the agent's terminal in the Orca app through
// Orca's tool: the text, then, once confirmed, Return. Nothing is typed
// unless the agent still runs in the foreground of its terminal.
class OrcaPromptAdapter final : public PromptAdapter {
public:
    // `cli`: the Orca tool; `handle`: the terminal's handle ("term_<uuid>");
    // `agent`: the agent's process.
    OrcaPromptAdapter(QString cli, QString handle, ProcessKey agent, CommandRunner run);

    bool multiline() const override { return true; }
    // Orca is asked nothing in advance.
    std::optional<PromptBlock> check() const override { return std::nullopt; }
    std::optional<PromptBlock> send(const QString& text, const Confirm& confirm) const override;
    std::optional<QString> screen() const override;

private:
    // Whether the tool took "terminal send" with `arguments`.
    bool call(const QStringList& arguments) const;
    bool ready() const;

    QString m_cli;
    QString m_handle;
    ProcessKey m_agent;
    CommandRunner m_run;
};

} // namespace pomarel
