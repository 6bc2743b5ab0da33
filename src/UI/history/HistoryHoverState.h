#pragma once

#include "Model/HistoryChartScene.h"

#include <QDateTime>
#include <QObject>
#include <optional>

namespace pomarel {

// The chart and the day under the pointer.
struct HistoryHover {
    HistoryChartKind chart = HistoryChartKind::cost;
    QDateTime day; // start of the day
    friend bool operator==(const HistoryHover&, const HistoryHover&) = default;
};

// The hover shared by the charts of one history window: every chart tints the
// hovered day, only the hovered chart shows its card. Observers hear of a
// change of chart or day only, never of a move within one day's column.
class HistoryHoverState : public QObject {
    Q_OBJECT
public:
    explicit HistoryHoverState(std::optional<HistoryHover> hover = std::nullopt, QObject* parent = nullptr);

    const std::optional<HistoryHover>& hover() const { return m_hover; }
    void setHover(std::optional<HistoryHover> hover);
    // Points at `day` of `chart`.
    void point(const QDateTime& day, HistoryChartKind chart) { setHover(HistoryHover {chart, day}); }
    // Clears the hover, but only when `chart` set it (the pointer may already
    // be over another chart).
    void leave(HistoryChartKind chart);

Q_SIGNALS:
    void changed();

private:
    std::optional<HistoryHover> m_hover;
};

} // namespace pomarel
