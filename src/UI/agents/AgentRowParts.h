#pragma once

#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"

#include <QBoxLayout>
#include <QWidget>

namespace pomarel::AgentRowParts {

// A one-line text in the theme's look.
inline ThemeLabel* text(const QString& value, const QFont& font, DynamicColor color)
{
    return new ThemeLabel(value, font, color);
}

// A clear widget holding a box layout without margins.
inline QWidget* row(QBoxLayout*& layout, int spacing, QBoxLayout::Direction direction = QBoxLayout::LeftToRight)
{
    auto* widget = new QWidget;
    widget->setAttribute(Qt::WA_TranslucentBackground);
    layout = new QBoxLayout(direction, widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return widget;
}

} // namespace pomarel::AgentRowParts
