#pragma once

#include "Model/ProcessKey.h"
#include "Services/Terminal/KeyTerminal.h"

namespace pomarel {

// An agent's session in iTerm2, read and written through AppleScript, only
// for a session alone in its window.
class ITermKeys final : public KeyTerminal {
public:
    ITermKeys(QString tty, ProcessKey agent, CommandRunner run);

    std::optional<QString> screen() override;
    bool send(const QString& text) override;
    bool takesText() const override { return true; }
    std::chrono::milliseconds pace() const override { return std::chrono::milliseconds(500); }
    std::chrono::milliseconds callTime() const override { return std::chrono::seconds(1); }

    // The script: commands "screen" and "send" (argument 1), the tty
    // (argument 2) and the text to write (argument 3).
    static QString script();

private:
    QString m_tty;
    ProcessKey m_agent;
    CommandRunner m_run;
};

} // namespace pomarel
