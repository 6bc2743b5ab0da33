#include "Support/WindowManager.h"

#include "Services/ProcessRunner.h"

#include <QFileInfo>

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
    m_process = std::make_unique<SpawnedGroup>(QStringList {openbox});
    m_ready = eventually(
        [&] {
            const auto result = ProcessRunner::run(
                xprop, {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}, std::nullopt, 5s);
            return result && result->status == 0 && result->output.contains("window id #");
        },
        20000);
    if (!m_ready)
        m_problem = QStringLiteral("openbox did not come up");
}

} // namespace pomarel::test
