#pragma once

#include "Model/ColumnTotals.h"

#include <QWidget>
#include <functional>
#include <optional>

namespace pomarel {

class ColumnHeaders;
class MotionValue;
class ThemeLabel;

// The header of one section of the Ports tab, 28 pt high: a chevron that
// points down while the section is open, the group's title in capitals and
// its row count; in the first section also the CPU and RAM column headings
// with their totals. A click anywhere on it opens or closes the section, as
// Space or Return do once Tab has reached it (a keyboard focus is ringed).
class PortSectionHeader : public QWidget {
    Q_OBJECT
public:
    PortSectionHeader(const QString& title, int count, bool isExpanded, std::optional<ColumnTotals> totals,
        std::function<void()> toggle, QWidget* parent = nullptr);

    void setState(int count, bool isExpanded, std::optional<ColumnTotals> totals);
    bool isExpanded() const { return m_expanded; }
    bool isHovering() const { return m_hovering; }
    QString title() const { return m_title; }
    ColumnHeaders* columns() const { return m_columns; }
    ThemeLabel* countLabel() const { return m_count; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_title;
    std::function<void()> m_toggle;
    bool m_expanded;
    bool m_hovering = false;
    QWidget* m_chevron;
    ThemeLabel* m_count;
    ColumnHeaders* m_columns;
    MotionValue* m_hover;
    MotionValue* m_turn;
};

} // namespace pomarel
