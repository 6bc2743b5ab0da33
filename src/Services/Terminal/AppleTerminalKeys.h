#pragma once

#include "Model/ProcessKey.h"
#include "Services/Terminal/KeyTerminal.h"

namespace pomarel {

// An agent's tab in the Terminal app: read through AppleScript; keys only,
// pressed into the terminal's window once AppleScript has brought the tab to
// the front. Without AppleScript every read and send fails before anything
// is pressed.
class AppleTerminalKeys final : public KeyTerminal {
public:
    AppleTerminalKeys(QString tty, ProcessKey agent, CommandRunner run);

    std::optional<QString> screen() override;
    bool send(const QString& text) override;
    bool takesText() const override { return false; }
    std::chrono::milliseconds pace() const override { return std::chrono::milliseconds(500); }
    std::chrono::milliseconds callTime() const override { return std::chrono::seconds(1); }

    // The script: commands "restore" (window id, index), "screen" and any
    // other word ("front") with the tty as argument 2.
    static QString script();

private:
    QString m_tty;
    ProcessKey m_agent;
    CommandRunner m_run;
};

} // namespace pomarel
