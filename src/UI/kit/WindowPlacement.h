#pragma once

#include <QList>
#include <QRect>

class QScreen;
class QWidget;

namespace pomarel {

// Where a top-level window goes on screen: wholly inside a screen's free
// area (the part no desktop panel or dock takes). Main thread only.
class WindowPlacement {
public:
    // `frame` moved (not resized) onto the area of `screens` it overlaps most,
    // or centred on `fallback` when it overlaps none: wholly inside that area
    // where it fits, its top-left corner inside it where it does not.
    static QRect clampToScreens(const QRect& frame, const QList<QRect>& screens, const QRect& fallback);

    // Puts a window about to open on `screen` (the window's own screen when
    // null): centred there, or where it already is when `keepPlace` and that
    // lies on the screen; either way wholly inside the free area. Once shown,
    // the window manager's title bar and borders count too: a window whose
    // frame then reaches past the area is moved back inside it.
    static void openOn(QWidget* window, QScreen* screen, bool keepPlace = false);
};

} // namespace pomarel
