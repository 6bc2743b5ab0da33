#pragma once

#include "Model/Team.h"

#include <QDateTime>
#include <optional>

namespace pomarel {

// How sharing the day's totals with a team stands, as the team page shows it.
struct TeamSharing {
    bool hasHost = false; // without a server the feature is off
    bool signedIn = false;
    bool hasTeams = false;
    std::optional<Team> selected;
    bool sharing = false; // the sharing switch
    std::optional<QDateTime> lastUpload;

    enum class Stage { noHost, signedOut, noTeams, noSelection, sharing, notSharing };
    // The first that holds: no host, signed out, no teams, no team chosen,
    // then sharing on or off.
    Stage stage() const;
    // The "Manage Teams…" button: with a host, signed in.
    bool showsManageButton() const { return hasHost && signedIn; }
    // The website note under the card: signed in, without a team.
    bool showsWebsiteNote() const { return stage() == Stage::noTeams; }
    // The group with the team menu and the switch: signed in, with teams.
    bool showsGroup() const { return hasHost && signedIn && hasTeams; }

    bool operator==(const TeamSharing&) const = default;
};

} // namespace pomarel
