#pragma once

#include <QDateTime>
#include <QString>

namespace pomarel {

// One priced Claude Code usage line, for the spend rate.
struct CostSample {
    QDateTime at; // the line's timestamp
    QString project;
    double cost = 0; // US dollars

    friend bool operator==(const CostSample&, const CostSample&) = default;
};

} // namespace pomarel
