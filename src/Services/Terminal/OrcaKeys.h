/*
 * Declares a key terminal whose reads and sends share one private check and one injected command
 * runner.
 */
#pragma once

#include "Model/ProcessKey.h"
#include "Services/Terminal/KeyTerminal.h"

namespace pomarel {

// An agent's terminal in the Orca app, through Orca's command-line tool.
class OrcaKeys final : public KeyTerminal {
public:
    OrcaKeys(QString cli, QString handle, std::optional<QString> tty, ProcessKey agent, CommandRunner run);

    std::optional<QString> screen() override;
    bool send(const QString& text) override;
    bool takesText() const override { return true; }
    std::chrono::milliseconds pace() const override { return std::chrono::milliseconds(500); }
    std::chrono::milliseconds callTime() const override { return std::chrono::milliseconds(300); }

private:
    bool ready() const;

    QString m_cli;
    QString m_handle;
    // May be empty; the agent is then checked without comparing its terminal to a known one.
    std::optional<QString> m_tty;
    ProcessKey m_agent;
    // May be empty too: ready() is then false and both operations fail without a call.
    CommandRunner m_run;
};

} // namespace pomarel
