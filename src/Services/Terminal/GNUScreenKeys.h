#pragma once

#include "Model/ProcessKey.h"
#include "Services/Terminal/KeyTerminal.h"

#include <optional>

namespace pomarel {

// An agent's window in a GNU screen session: read through a hardcopy written
// to a private folder of its own, typed into with "stuff". Takes keys only.
class GNUScreenKeys final : public KeyTerminal {
public:
    // `screens`: the screen programs, tried in order; `session` and `window`:
    // the agent's session name and window number; `tty`: the agent's terminal
    // device path, when known; `agent`: the agent's process; `folder`: where
    // the private hardcopy folders are made; `wait`: how long a hardcopy may
    // take to settle.
    GNUScreenKeys(QStringList screens, QString session, QString window, std::optional<QString> tty, ProcessKey agent,
        CommandRunner run, QString folder, std::chrono::milliseconds wait = std::chrono::seconds(1));

    std::optional<QString> screen() override;
    bool send(const QString& text) override;
    bool takesText() const override { return false; }
    std::chrono::milliseconds pace() const override { return std::chrono::milliseconds(500); }
    std::chrono::milliseconds callTime() const override { return std::chrono::seconds(1); }

    // The folder for hardcopies: $XDG_RUNTIME_DIR, else the temporary folder.
    static QString defaultFolder();

private:
    // Runs a screen command in the agent's window with the first program that
    // succeeds.
    bool command(const QStringList& arguments) const;
    bool ready() const;

    QStringList m_screens;
    QString m_session;
    QString m_window;
    std::optional<QString> m_tty;
    ProcessKey m_agent;
    CommandRunner m_run;
    QString m_folder;
    std::chrono::milliseconds m_wait;
};

} // namespace pomarel
