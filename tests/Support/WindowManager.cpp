/*
 * Runs openbox on the test's display for tests that need framed windows. The constructor starts it
 * and waits until it has announced itself, leaving the reason in m_problem if it does not;
 * framesNewWindows() then tries it on a real window.
 */
#include "Support/WindowManager.h"

#include "Services/Processes/ProcessRunner.h"

#include <QApplication>
#include <QFileInfo>
#include <QWidget>

namespace pomarel::test {

using namespace std::chrono_literals;

WindowManager::WindowManager()
{
    const QString openbox = QStringLiteral("/usr/bin/openbox");
    const QString xprop = QStringLiteral("/usr/bin/xprop");
    if (!QFileInfo(openbox).isExecutable() || !QFileInfo(xprop).isExecutable()) {
        m_problem = QStringLiteral("openbox or xprop is not installed");
        return;
    }
    // On a busy machine openbox now and then fails to open a display that
    // has just come up and exits; it is started again until the deadline.
    int starts = 0;
    m_ready = eventually(
        [&] {
            if (!m_process || !isAlive(m_process->pid())) {
                m_process = std::make_unique<SpawnedGroup>(QStringList {openbox});
                ++starts;
            }
            const auto result = ProcessRunner::run(
                xprop, {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}, std::nullopt, 5s);
            // xprop prints a window id only once a window manager has set the property. The
            // process is checked again because openbox may have exited while xprop ran.
            return result && result->status == 0 && result->output.contains("window id #") && isAlive(m_process->pid());
        },
        30000);
    if (!m_ready)
        m_problem = QStringLiteral("openbox did not come up (started %1 times)").arg(starts);
}

bool WindowManager::framesNewWindows()
{
    // Each round shows a new probe, since one that was shown too early may stay unframed. It has 2
    // seconds to become taller with its frame than without, within 30 seconds overall.
    return m_ready && eventually([] {
        QWidget probe;
        probe.resize(200, 100);
        probe.show();
        const bool framed = eventually([&] {
            QApplication::processEvents();
            return probe.frameGeometry().height() > probe.height();
        }, 2000);
        return framed;
    }, 30000);
}

} // namespace pomarel::test
