#pragma once

#include "UI/kit/Theme.h"

#include <QImage>
#include <QMenu>
#include <optional>

namespace pomarel::test {

// The appearance a menu is drawn in, read from its pixels: a dark panel
// behind light text, or a light one behind dark text; none when it is
// neither.
inline std::optional<ColorScheme> menuLook(QMenu* menu)
{
    menu->ensurePolished();
    menu->adjustSize();
    const QImage shot = menu->grab().toImage();
    // Inside the frame, above the first item.
    const int background = shot.pixelColor(shot.width() / 2, 2).lightness();
    int lightest = 0;
    int darkest = 255;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor at = shot.pixelColor(x, y);
            if (at.alpha() < 255)
                continue;
            lightest = std::max(lightest, at.lightness());
            darkest = std::min(darkest, at.lightness());
        }
    }
    if (background < 80 && lightest > 150)
        return ColorScheme::dark;
    if (background > 200 && darkest < 100)
        return ColorScheme::light;
    return std::nullopt;
}

} // namespace pomarel::test
