#pragma once

#include "Model/ProcessKey.h"
#include "Services/Terminal/KeyTerminal.h"

namespace pomarel {

// An agent's window in kitty, through kitty's remote control on its Unix
// socket: get-text to read, send-text to type; only while the agent is the
// window's foreground program.
class KittyKeys final : public KeyTerminal {
public:
    // `socket`: kitty's listen address ("unix:/path"); `window`: the window id.
    KittyKeys(QString kitty, QString socket, QString window, std::optional<QString> tty, ProcessKey agent,
        CommandRunner run);

    std::optional<QString> screen() override;
    bool send(const QString& text) override;
    bool takesText() const override { return true; }
    std::chrono::milliseconds pace() const override { return std::chrono::milliseconds(500); }
    std::chrono::milliseconds callTime() const override { return std::chrono::milliseconds(300); }

private:
    std::optional<ProcessRunner::Result> kitty(const QStringList& arguments, const std::optional<QByteArray>& input) const;
    bool ready() const;

    QString m_kitty;
    QString m_socket;
    QString m_window;
    std::optional<QString> m_tty;
    ProcessKey m_agent;
    CommandRunner m_run;
};

} // namespace pomarel
