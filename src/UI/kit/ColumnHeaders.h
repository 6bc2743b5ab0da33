#pragma once

#include "Model/ColumnTotals.h"

#include <QWidget>
#include <optional>

namespace pomarel {

class ThemeLabel;

// The CPU and RAM column titles above a list of processes, each in a 52 pt
// trailing-aligned column, with the list's sums beside them when known.
class ColumnHeaders : public QWidget {
    Q_OBJECT
public:
    explicit ColumnHeaders(std::optional<ColumnTotals> totals = std::nullopt, QWidget* parent = nullptr);
    void setTotals(std::optional<ColumnTotals> totals);

    // The visible CPU value: a whole number of percent.
    static QString cpuValue(double percent);
    // The spoken text: "Total CPU %1, RAM %2" (one decimal under 10 %; the
    // memory in the locale's conventional memory style); empty without totals.
    static QString accessibilityText(std::optional<ColumnTotals> totals);
    // A byte count in the conventional memory style for the current locale.
    static QString memoryCount(quint64 bytes);

    ThemeLabel* cpuLabel() const { return m_cpuValue; }
    ThemeLabel* ramLabel() const { return m_ramValue; }

private:
    ThemeLabel* m_cpuValue;
    ThemeLabel* m_ramValue;
};

} // namespace pomarel
