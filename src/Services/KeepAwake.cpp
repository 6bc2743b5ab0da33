/*
 * Clears the assertion ID and the active flag together on release.
 */
#include "Services/KeepAwake.h"

namespace pomarel {

void KeepAwake::update(bool active)
{
    if (active == m_isActive)
        return;
    if (!active) {
        m_assertionID = 0;
        m_isActive = false;
    }
}

} // namespace pomarel
