#pragma once

#include "Support/SpawnedGroup.h"

#include <memory>

namespace pomarel::test {

// Openbox on the display of $DISPLAY, for tests of window activation and
// focus; stopped when the object goes. isReady() once it manages the desktop
// (it has published _NET_SUPPORTING_WM_CHECK), so that windows made after it
// are its clients.
class WindowManager {
public:
    WindowManager();
    bool isReady() const { return m_ready; }
    // Why it is not ready, for a skip or failure message.
    QString problem() const { return m_problem; }
    // Waits until it puts a title bar on a new window of this program: the
    // first window mapped right after it came up may stay bare.
    bool framesNewWindows();

private:
    std::unique_ptr<SpawnedGroup> m_process;
    bool m_ready = false;
    QString m_problem;
};

} // namespace pomarel::test
