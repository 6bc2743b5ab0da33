/*
 * Maps a chart colour to its theme pair, then resolves it for a widget.
 */
#include "UI/history/ChartColors.h"

namespace pomarel::ChartColors {

DynamicColor pair(const ChartColor& color)
{
    switch (color.kind) {
    case ChartColor::Kind::other:
        return ChartPalette::other;
    case ChartColor::Kind::wait:
        return ChartPalette::wait;
    case ChartColor::Kind::tone:
        break;
    }
    const int n = int(ChartPalette::tones.size());
    // Wraps any tone into range: with n = 8, -1 gives -1, then 7.
    return ChartPalette::tones[((color.tone % n) + n) % n];
}

QColor resolve(const ChartColor& color, const QWidget* widget)
{
    return pair(color).resolve(widget);
}

} // namespace pomarel::ChartColors
