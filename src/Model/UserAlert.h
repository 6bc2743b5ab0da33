#pragma once

#include "Model/ProcessKey.h"

#include <QString>
#include <optional>

namespace pomarel {

// A notification described field by field (budget warnings, the weekly
// summary, phone messages).
struct UserAlert {
    QString title;
    QString body;
    // The agent the alert is about: a click acts on it.
    std::optional<ProcessKey> agent;
    // Offers a "Resume" button for the agent.
    bool resumable = false;
    // A click opens the usage history window.
    bool opensHistory = false;

    friend bool operator==(const UserAlert&, const UserAlert&) = default;
};

} // namespace pomarel
