#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;

namespace pomarel {

class TreeWatch;

// Tells at once when a Claude Code session file ("<pid>.json" in the
// sessions folder) is written or appears: a dialog opened or was answered,
// a turn began or ended, or a new Claude Code process started (perhaps in a
// shell that ran `exec claude`). The folder is watched through inotify, so
// no pass has to come round first. A folder that is not there yet is looked
// for again at each arm(). Main thread only.
class ClaudeSessionWatch : public QObject {
    Q_OBJECT

public:
    explicit ClaudeSessionWatch(QString directory, QObject* parent = nullptr);
    ~ClaudeSessionWatch() override;

    // Starts watching, or starts again where the folder could not be
    // watched before; cheap when the watch already runs.
    void arm();
    bool watching() const { return m_notifier != nullptr; }

    // The pid a session file's name gives, or 0.
    static qint32 pidOfFile(const QString& path);

Q_SIGNALS:
    // Session files changed: the pids they name (empty when the watch could
    // not tell which, and every file is to be read again).
    void changed(const QList<qint32>& pids);

private:
    void readable();
    void follow();

    std::unique_ptr<TreeWatch> m_watch;
    QSocketNotifier* m_notifier = nullptr;
    int m_descriptor = -1;
    quint64 m_point = 0;
};

} // namespace pomarel
