#pragma once

#include "Model/KillOutcome.h"

#include <QString>
#include <optional>

namespace pomarel {

// What a row (port process, agent or container) shows while and after a stop.
struct KillState {
    enum class Kind {
        Failed, // the stop failed; `text` is shown until dismissed
        Terminating, // a stop is in progress
        NeedsForce, // SIGTERM did not end it in time; offer SIGKILL
    };

    Kind kind = Kind::Terminating;
    QString text;

    static KillState failed(const QString& why) { return {Kind::Failed, why}; }
    static KillState terminating() { return {Kind::Terminating, {}}; }
    static KillState needsForce() { return {Kind::NeedsForce, {}}; }

    // The state a row takes after a stop ended with `outcome`; nothing clears
    // the row's state (the process is gone).
    static std::optional<KillState> after(const KillOutcome& outcome);

    friend bool operator==(const KillState&, const KillState&) = default;
};

} // namespace pomarel
