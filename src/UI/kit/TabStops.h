#pragma once

#include <QList>

class QWidget;

namespace pomarel::TabStops {

// The controls inside `container` that Tab stops at just now (shown, enabled,
// taking the keyboard by Tab), in the order Tab visits them.
QList<QWidget*> within(const QWidget* container);

} // namespace pomarel::TabStops
