#pragma once

#include "Model/ProcessKey.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

namespace pomarel::test {

// A private tmux server on a socket in a fresh temporary folder, for tests
// that read and type into real panes; the server is killed when the object
// goes. Not usable (isUsable() false) when tmux is not installed.
class TmuxServer {
public:
    TmuxServer();
    ~TmuxServer();
    TmuxServer(const TmuxServer&) = delete;
    TmuxServer& operator=(const TmuxServer&) = delete;

    bool isUsable() const { return !m_tmux.isEmpty(); }
    const QString& tmux() const { return m_tmux; }
    QString socket() const { return m_dir.filePath(QStringLiteral("tmux.sock")); }
    QString folder() const { return m_dir.path(); }

    // Runs tmux on this server; nothing when it failed.
    std::optional<QString> run(const QStringList& arguments) const;

    // A pane of its own that runs `argv` directly (no shell), `width` columns
    // wide; nothing when it could not start.
    struct Pane {
        QString id; // "%0"
        QString tty; // "/dev/pts/7"
        ProcessKey process; // the program the pane started
    };
    std::optional<Pane> start(const QStringList& argv, int width = 80, int height = 24,
        const QStringList& environment = {}, const QString& folder = {});

    // The pane's visible text as tmux captures it.
    QString capture(const QString& pane) const;

private:
    QTemporaryDir m_dir;
    QString m_tmux;
    int m_sessions = 0;
};

} // namespace pomarel::test
