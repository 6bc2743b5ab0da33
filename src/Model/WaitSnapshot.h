#pragma once

namespace pomarel {

// How long agents waited for the user.
struct WaitSnapshot {
    // Seconds agents waited for the user today.
    double totalToday = 0;

    bool operator==(const WaitSnapshot&) const = default;
};

} // namespace pomarel
