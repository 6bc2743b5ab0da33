#pragma once

#include <QList>

#include <optional>

namespace pomarel {

// Sums of a list's CPU and memory columns; unknown values count as nothing.
struct ColumnTotals {
    double cpuPercent = 0;
    quint64 memoryBytes = 0;

    ColumnTotals() = default;
    ColumnTotals(const QList<std::optional<double>>& cpu, const QList<std::optional<quint64>>& memory);

    bool operator==(const ColumnTotals&) const = default;
};

} // namespace pomarel
