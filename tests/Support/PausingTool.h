#pragma once

#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <thread>

namespace pomarel::test {

// A stand-in for the command-line tool /usr/bin/<name>, for stepping into a
// script at a known point: put folder() first on the script's PATH. The
// first time the script runs the tool, the stand-in waits while `meanwhile`
// runs in the test's process, then runs the real tool as asked; later runs
// go straight to the real tool.
class PausingTool {
public:
    PausingTool(const QString& name, std::function<void()> meanwhile);
    ~PausingTool();
    PausingTool(const PausingTool&) = delete;
    PausingTool& operator=(const PausingTool&) = delete;

    QString folder() const { return m_dir.path() + QStringLiteral("/bin"); }
    // `meanwhile` has run.
    bool paused() const { return m_paused; }

private:
    QString fifo(const char* name) const;

    QTemporaryDir m_dir;
    std::function<void()> m_meanwhile;
    std::atomic<bool> m_stopping = false;
    std::atomic<bool> m_paused = false;
    std::atomic<bool> m_done = false;
    std::thread m_thread;
};

} // namespace pomarel::test
