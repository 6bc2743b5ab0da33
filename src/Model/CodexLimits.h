#pragma once

#include <QDateTime>
#include <optional>

namespace pomarel {

// One reading of the Codex account's rate limits, as a session transcript
// reports it with its token counts.
struct CodexLimits {
    struct Window {
        double usedPercent = 0; // 100 means the limit is reached
        int windowMinutes = 0; // 0 when the reading does not say
        std::optional<QDateTime> resetsAt;

        friend bool operator==(const Window&, const Window&) = default;
    };

    std::optional<Window> primary;
    std::optional<Window> secondary;

    friend bool operator==(const CodexLimits&, const CodexLimits&) = default;
};

// A reading together with the time it was taken.
struct CodexLimitSample {
    QDateTime at;
    CodexLimits limits;

    friend bool operator==(const CodexLimitSample&, const CodexLimitSample&) = default;
};

} // namespace pomarel
