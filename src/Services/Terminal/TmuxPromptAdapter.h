#pragma once

#include "Model/ProcessKey.h"
#include "Services/Terminal/PromptAdapter.h"
#include "Services/Terminal/TmuxKeys.h"

#include <optional>

namespace pomarel {

// Types a phone prompt into the agent's tmux pane: the text goes into a
// paste buffer of its own, is pasted into the pane as a bracketed paste
// (which deletes the buffer), and is submitted with Enter once confirmed.
// Nothing is typed unless the pane still shows the agent's terminal with the
// agent in its foreground.
class TmuxPromptAdapter final : public PromptAdapter {
public:
    // `tmux`: the tmux program; `socket`: the server's socket path; `pane`:
    // the pane id ("%3"); `tty`: the agent's terminal device path; `agent`:
    // the agent's process.
    TmuxPromptAdapter(QString tmux, QString socket, QString pane, QString tty, ProcessKey agent, CommandRunner run);

    // The installed tmux program; nothing when there is none.
    static std::optional<QString> installed();

    bool multiline() const override { return true; }
    std::optional<PromptBlock> check() const override;
    std::optional<PromptBlock> send(const QString& text, const Confirm& confirm) const override;
    std::optional<QString> screen() const override;

private:
    std::optional<ProcessRunner::Result> tmux(
        const QStringList& arguments, const std::optional<QByteArray>& input = {}) const;

    QString m_tmux;
    QString m_socket;
    QString m_pane;
    CommandRunner m_run;
    // Reads the pane and checks that it still belongs to the agent.
    mutable TmuxKeys m_keys;
};

} // namespace pomarel
