#include "UI/kit/WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace pomarel {

namespace {

// The frame is known only once the window manager has framed the window; the
// checks after the show catch it whenever that happens in the first second.
constexpr int kRefitDelaysMs[] = {0, 250, 1000};

QRect freeArea(QScreen* screen)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void fitFrame(QWidget* window, const QRect& area)
{
    if (!window || area.isEmpty())
        return;
    // A frame larger than the area (a resizable window) gives up the excess.
    const QSize excess = (window->frameGeometry().size() - area.size()).expandedTo(QSize(0, 0));
    if ((excess.width() > 0 || excess.height() > 0) && window->minimumSize() != window->maximumSize())
        window->resize((window->size() - excess).expandedTo(window->minimumSize()));
    const QRect frame = window->frameGeometry();
    const QRect fitted = WindowPlacement::clampToScreens(frame, {area}, area);
    if (fitted.topLeft() != frame.topLeft())
        window->move(fitted.topLeft());
}

} // namespace

QRect WindowPlacement::clampToScreens(const QRect& frame, const QList<QRect>& screens, const QRect& fallback)
{
    const QRect* best = nullptr;
    qint64 bestArea = 0;
    for (const QRect& s : screens) {
        const QRect overlap = s.intersected(frame);
        const qint64 area = qint64(overlap.width()) * overlap.height();
        if (area > bestArea) {
            bestArea = area;
            best = &s;
        }
    }
    QRect out = frame;
    if (!best) {
        out.moveCenter(fallback.center());
        best = &fallback;
    }
    out.moveLeft(std::max(best->left(), std::min(out.left(), best->right() + 1 - out.width())));
    out.moveTop(std::max(best->top(), std::min(out.top(), best->bottom() + 1 - out.height())));
    return out;
}

void WindowPlacement::openOn(QWidget* window, QScreen* screen, bool keepPlace)
{
    if (!window)
        return;
    const QRect area = freeArea(screen ? screen : window->screen());
    if (area.isEmpty())
        return;
    // A window that may grow and shrink is made no larger than the area.
    if (window->minimumSize() != window->maximumSize())
        window->resize(window->size().boundedTo(area.size()).expandedTo(window->minimumSize()));
    QRect frame = window->frameGeometry();
    if (!keepPlace || !area.intersects(frame))
        frame.moveCenter(area.center());
    const QRect fitted = clampToScreens(frame, {area}, area);
    window->move(fitted.topLeft());
    const QPointer<QWidget> guarded(window);
    for (const int delay : kRefitDelaysMs)
        QTimer::singleShot(delay, window, [guarded, area] {
            if (guarded && guarded->isVisible())
                fitFrame(guarded, area);
        });
}

} // namespace pomarel
