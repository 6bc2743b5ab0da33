#pragma once

#include "Model/ColumnTotals.h"

#include <QWidget>
#include <optional>

namespace pomarel {

class ColumnHeaders;
class ThemeLabel;

// The upper-case title of a list section in Typography::label with 1 pt
// letter spacing, all in Palette::muted, and, when asked, the CPU and RAM
// column headers at the trailing edge.
class SectionLabel : public QWidget {
    Q_OBJECT
public:
    SectionLabel(const QString& title, bool showsColumns, std::optional<ColumnTotals> totals = std::nullopt,
        QWidget* parent = nullptr);
    ThemeLabel* title() const { return m_title; }
    ColumnHeaders* columns() const { return m_columns; }

private:
    ThemeLabel* m_title;
    ColumnHeaders* m_columns = nullptr;
};

} // namespace pomarel
