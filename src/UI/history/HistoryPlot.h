#pragma once

#include "Model/HistoryModel.h"

#include <QDateTime>
#include <QRectF>
#include <optional>

namespace pomarel {

// Where a history chart's plot lies and how time maps onto it: the domain
// spans the plot's width linearly, the value range (0 … top) its height.
struct HistoryPlot {
    QRectF frame;
    HistoryModel::Domain domain;
    double top = 1; // the value at the plot's top edge

    // The x of a date, from the plot's left edge.
    std::optional<qreal> x(const QDateTime& date) const;
    // The date at a distance from the plot's left edge; nothing outside.
    std::optional<QDateTime> date(qreal x) const;
    // The y of a value, in the chart's coordinates.
    qreal y(double value) const;
};

} // namespace pomarel
