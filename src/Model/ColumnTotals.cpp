/*
 * Adds up each column on its own, so the two lists may differ in length and empty ones leave 0.
 */
#include "Model/ColumnTotals.h"

namespace pomarel {

ColumnTotals::ColumnTotals(const QList<std::optional<double>>& cpu, const QList<std::optional<quint64>>& memory)
{
    for (const auto& value : cpu) {
        if (value)
            cpuPercent += *value;
    }
    for (const auto& value : memory) {
        if (value)
            memoryBytes += *value;
    }
}

} // namespace pomarel
