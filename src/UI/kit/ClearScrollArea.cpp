#include "UI/kit/ClearScrollArea.h"

#include <QEvent>
#include <QScrollBar>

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
    // Tab goes to the controls it holds (scrolled into view as they take
    // the keyboard), not to the area itself; a list that takes the keys as
    // a whole says so.
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    clearBackground(this);
    clearBackground(viewport());
    styleScrollBar(verticalScrollBar());
}

bool ClearScrollArea::event(QEvent* event)
{
    // Without a frame or a corner between two scroll bars there is nothing
    // to draw: the many small repaints inside the area (a working dot's ring)
    // pass it by.
    if (event->type() == QEvent::Paint)
        return true;
    return QScrollArea::event(event);
}

void ClearScrollArea::styleScrollBar(QScrollBar* bar)
{
    bar->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 1px 2px 1px; }"
        "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 0.45); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
}

void ClearScrollArea::setContent(QWidget* content)
{
    clearBackground(content);
    setWidget(content);
}

} // namespace pomarel
