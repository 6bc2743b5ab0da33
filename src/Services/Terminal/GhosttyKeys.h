#pragma once

#include "Model/ProcessKey.h"
#include "Services/Terminal/KeyTerminal.h"

namespace pomarel {

// An agent's terminal in Ghostty, found by its working folder and its agent
// title mark; typed into through Ghostty's "text:" action over AppleScript.
// Its screen is read from the focused text area, which nothing offers here.
class GhosttyKeys final : public KeyTerminal {
public:
    GhosttyKeys(QString folder, std::optional<QString> tty, ProcessKey agent, CommandRunner run);

    std::optional<QString> screen() override;
    bool send(const QString& text) override;
    bool takesText() const override { return true; }
    std::chrono::milliseconds pace() const override { return std::chrono::milliseconds(800); }
    std::chrono::milliseconds callTime() const override { return std::chrono::seconds(1); }

    // `text` in the escaped form of the "text:" action: backslashes doubled,
    // every byte outside printable ASCII as \xNN.
    static QString zig(const QString& text);
    // The script: commands "find" and "send", the folder, the escaped text.
    static QString script();

private:
    QString m_folder;
    std::optional<QString> m_tty;
    ProcessKey m_agent;
    CommandRunner m_run;
};

} // namespace pomarel
