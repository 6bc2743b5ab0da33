/*
 * Provides a frameless, vertically scrolling area that lets what is behind it show through, by
 * clearing the backgrounds of itself, its viewport and its content.
 */
#include "UI/ClearScrollArea.h"

namespace pomarel {

namespace {
void clearBackground(QWidget* widget)
{
    QPalette palette = widget->palette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base})
        palette.setColor(role, Qt::transparent);
    widget->setPalette(palette);
    widget->setAutoFillBackground(false);
    widget->setAttribute(Qt::WA_TranslucentBackground);
}
} // namespace

ClearScrollArea::ClearScrollArea(QWidget* parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    clearBackground(this);
    clearBackground(viewport());
}

// setWidget turns autoFillBackground on again for the content, so the transparent palette is what
// keeps it clear.
void ClearScrollArea::setContent(QWidget* content)
{
    clearBackground(content);
    setWidget(content);
}

} // namespace pomarel
