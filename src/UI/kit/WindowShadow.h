#pragma once

#include <QColor>
#include <QImage>
#include <QMargins>
#include <QSize>

namespace pomarel {

// The soft shadow a frameless window draws around its rounded content where
// the desktop composites windows: the content sits inside margins() and the
// shadow fades out across them, a little more below than above.
namespace WindowShadow {

// The room the shadow takes around the content.
QMargins margins();

// The shadow for a window of `size` (device-independent pixels) whose
// content is the window less margins(), with corners of `radius`; `color` is
// its darkest tone, right under the content's edge.
QImage render(QSize size, qreal radius, const QColor& color, qreal devicePixelRatio);

} // namespace WindowShadow
} // namespace pomarel
