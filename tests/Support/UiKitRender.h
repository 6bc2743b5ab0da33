#pragma once

#include <QColor>
#include <QImage>
#include <QString>

class QWidget;

namespace pomarel::test {

// Lays out and shows `widget` offscreen and paints it into an image at
// `scale` device pixels per point.
QImage renderWidget(QWidget* widget, qreal scale = 1);
// renderWidget() once two renders in a row come out the same (animations have
// run their course), or the last render when that takes over `deadlineMs`
// (something keeps moving, a spinner say).
QImage renderStill(QWidget* widget, qreal scale = 1, int deadlineMs = 3000);
// Saves an image under <build>/gallery/, creating the folder; returns the path.
QString saveToGallery(const QImage& image, const QString& name);
// The colour of one pixel, in points of a 1× image.
QColor pixelAt(const QImage& image, int x, int y);
// True when two colours are within `tolerance` per channel (antialiasing and
// blending land a unit or two off).
bool near(const QColor& a, const QColor& b, int tolerance = 2);
// "#rrggbb" (or "#aarrggbb" when not opaque), for failure messages.
QString describe(const QColor& color);

} // namespace pomarel::test
