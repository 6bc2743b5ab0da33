#pragma once

#include "Model/ProcessKey.h"
#include "Services/Terminal/KeyTerminal.h"

namespace pomarel {

// An agent's pane in WezTerm, through the wezterm command line: get-text to
// read, send-text (not as a paste) to type.
class WezTermKeys final : public KeyTerminal {
public:
    WezTermKeys(QString wezterm, QString pane, QString tty, ProcessKey agent, CommandRunner run);

    std::optional<QString> screen() override;
    bool send(const QString& text) override;
    bool takesText() const override { return true; }
    std::chrono::milliseconds pace() const override { return std::chrono::milliseconds(500); }
    std::chrono::milliseconds callTime() const override { return std::chrono::milliseconds(300); }

private:
    // The pane is the only one on the agent's tty, and the agent holds it.
    bool ready() const;

    QString m_wezterm;
    QString m_pane;
    QString m_tty;
    ProcessKey m_agent;
    CommandRunner m_run;
};

} // namespace pomarel
