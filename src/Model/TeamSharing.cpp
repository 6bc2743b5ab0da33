/*
 * Reduces the flags to one stage by testing them in order; `sharing` counts only once a team is
 * selected.
 */
#include "Model/TeamSharing.h"

namespace pomarel {

TeamSharing::Stage TeamSharing::stage() const
{
    if (!hasHost)
        return Stage::noHost;
    if (!signedIn)
        return Stage::signedOut;
    if (!hasTeams)
        return Stage::noTeams;
    if (!selected)
        return Stage::noSelection;
    return sharing ? Stage::sharing : Stage::notSharing;
}

} // namespace pomarel
