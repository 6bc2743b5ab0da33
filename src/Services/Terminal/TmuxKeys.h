#pragma once

#include "Model/ProcessKey.h"
#include "Services/Terminal/KeyTerminal.h"

namespace pomarel {

// An agent's pane in a tmux server, read with capture-pane and typed into
// with send-keys, through the server's own socket.
class TmuxKeys final : public KeyTerminal {
public:
    // `tmux`: the tmux program; `socket`: the server's socket path; `pane`:
    // the pane id ("%3"); `tty`: the agent's terminal device path; `agent`:
    // the agent's process.
    TmuxKeys(QString tmux, QString socket, QString pane, QString tty, ProcessKey agent, CommandRunner run);

    std::optional<QString> screen() override;
    bool send(const QString& text) override;
    bool takesText() const override { return true; }
    std::chrono::milliseconds pace() const override { return std::chrono::milliseconds(500); }
    std::chrono::milliseconds callTime() const override { return std::chrono::milliseconds(300); }

    const QString& socket() const { return m_socket; }
    const QString& pane() const { return m_pane; }
    const QString& tty() const { return m_tty; }

    // The pane still shows the agent's terminal with the agent in its
    // foreground, and is in no mode, not synchronized with others and alive.
    // Checked before every read and every send (the prompt adapter checks it
    // before its own steps too).
    bool ready() const;

private:
    std::optional<ProcessRunner::Result> tmux(const QStringList& arguments) const;

    QString m_tmux;
    QString m_socket;
    QString m_pane;
    QString m_tty;
    ProcessKey m_agent;
    CommandRunner m_run;
};

} // namespace pomarel
