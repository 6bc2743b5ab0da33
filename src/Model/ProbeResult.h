#pragma once

#include <QString>
#include <optional>

namespace pomarel {

// What answered an HTTP request to a local port.
struct ProbeResult {
    // HTTP status; absent when the answer was not HTTP or the request failed.
    std::optional<qint64> status;
    // Cleaned page title, at most 80 characters.
    std::optional<QString> title;
    // Short reason when the request failed ("timeout", "not HTTP").
    std::optional<QString> error;

    // One line for the user: "error: <reason>", or the status and title
    // joined by " · ".
    QString summary() const;

    bool operator==(const ProbeResult&) const = default;
};

} // namespace pomarel
