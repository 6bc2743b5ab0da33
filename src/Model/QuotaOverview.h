#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace pomarel {

// The shared plan's current weekly window as the server knows it.
struct QuotaWindow {
    QDateTime resetsAt;
    std::optional<double> pct;   // the plan's weekly use in percent, as last read
    std::optional<QDateTime> readAt;
    bool preliminary = false;    // too little seen this week: split by cost alone
    std::optional<double> unaccounted; // percentage points nobody who reports accounts for
    bool operator==(const QuotaWindow&) const = default;
};

// One person who uses the shared plan, with the server's estimate of their share.
struct QuotaPerson {
    QString id; // hexadecimal digits
    QString name;
    bool isSelf = false; // the owner's own reporter ("self" on the wire)
    bool revoked = false;
    QDateTime createdAt;
    std::optional<QDateTime> lastReportAt;
    std::optional<double> cost; // US dollars at list price
    std::optional<double> pct;  // percentage points of the plan
    bool operator==(const QuotaPerson&) const = default;
};

// The answer to the overview call: the window (when known) and every person,
// revoked ones included, in the server's order.
struct QuotaOverview {
    std::optional<QuotaWindow> window;
    QList<QuotaPerson> people;
    bool operator==(const QuotaOverview&) const = default;
};

} // namespace pomarel
