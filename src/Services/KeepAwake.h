#pragma once

#include <QtGlobal>

namespace pomarel {

// The monitor's hold on idle sleep while agents work. Until something takes
// the hold it reports that none is held. Main thread only.
class KeepAwake {
public:
    quint32 assertionID() const { return m_assertionID; }
    bool isActive() const { return m_isActive; }

    // Does nothing when `active` already holds; with false lets the computer
    // sleep again.
    void update(bool active);

private:
    quint32 m_assertionID = 0;
    bool m_isActive = false;
};

} // namespace pomarel
