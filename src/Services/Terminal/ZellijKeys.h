#pragma once

#include "Model/ProcessKey.h"
#include "Services/Terminal/KeyTerminal.h"

#include <QMutex>
#include <memory>

namespace pomarel {

// An agent's pane in a zellij session, read with dump-screen and typed into
// with write, both aimed at the pane by id (zellij 0.44 and later).
class ZellijKeys final : public KeyTerminal {
public:
    // Whether this zellij aims actions at a pane by id; asked once, shared by
    // the copies of a key terminal.
    struct VersionCheck {
        QMutex lock;
        std::optional<bool> takesPanes;
    };

    ZellijKeys(QString zellij, QString session, QString pane, std::optional<QString> tty, ProcessKey agent,
        CommandRunner run, std::shared_ptr<VersionCheck> version = std::make_shared<VersionCheck>());

    std::optional<QString> screen() override;
    bool send(const QString& text) override;
    bool takesText() const override { return true; }
    std::chrono::milliseconds pace() const override { return std::chrono::milliseconds(500); }
    std::chrono::milliseconds callTime() const override { return std::chrono::milliseconds(300); }

private:
    bool versionTakesPanes() const;
    bool ready() const;

    QString m_zellij;
    QString m_session;
    QString m_pane;
    std::optional<QString> m_tty;
    ProcessKey m_agent;
    CommandRunner m_run;
    std::shared_ptr<VersionCheck> m_version;
};

} // namespace pomarel
