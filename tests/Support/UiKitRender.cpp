/*
 * Widgets are laid out and painted into images without appearing on a screen, and the colours in
 * those images can then be compared. renderWidget() does one pass and renderStill() repeats it
 * until nothing changes. Positions are given in points, so pixelAt() relies on the device pixel
 * ratio that renderWidget() stores in the image.
 */
#include "Support/UiKitRender.h"
#include "Support/TestPaths.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLayout>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

namespace pomarel::test {

QImage renderWidget(QWidget* widget, qreal scale)
{
    widget->ensurePolished();
    if (widget->layout())
        widget->layout()->activate();
    if (!widget->isVisible()) {
        // The attribute has to be set before show(), or a real window would appear.
        widget->setAttribute(Qt::WA_DontShowOnScreen);
        widget->show();
    }
    QApplication::processEvents();
    // A window is sized to what its layout asks for, not limited to the
    // (small) offscreen screen as a shown window would be; heights that follow
    // widths (wrapping texts) settle once the width is known.
    if (widget->isWindow()) {
        const int w = widget->width();
        const int h = widget->hasHeightForWidth() ? widget->heightForWidth(w) : widget->sizeHint().height();
        widget->resize(w, std::max(h, widget->sizeHint().height()));
    }
    // The resize changed the space to share out, so the layout is applied again before painting.
    if (widget->layout())
        widget->layout()->activate();
    QApplication::processEvents();
    // A 200 by 100 widget at scale 2 gives 400 by 200 pixels; with the ratio set, painting still
    // counts in points. The fill is needed because a new QImage holds undefined pixels.
    QImage image(widget->size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    // DrawWindowBackground is left out, so places that no widget paints stay transparent.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QImage renderStill(QWidget* widget, qreal scale, int deadlineMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QImage last = renderWidget(widget, scale);
    // The deadline is checked only between rounds, so a call can overrun it by one wait and one
    // render. With a deadline of 0 the first render is returned.
    while (elapsed.elapsed() < deadlineMs) {
        QTest::qWait(40);
        QImage next = renderWidget(widget, scale);
        if (next == last)
            return next;
        last = std::move(next);
    }
    return last;
}

QString saveToGallery(const QImage& image, const QString& name)
{
    const QString dir = pomarel::test::binaryDir() + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    const QString path = dir + u'/' + name + QStringLiteral(".png");
    image.save(path);
    return path;
}

QColor pixelAt(const QImage& image, int x, int y)
{
    // Point (10, 5) in an image of ratio 2 is read at pixel (20, 10).
    const qreal dpr = image.devicePixelRatio();
    return image.pixelColor(int(x * dpr), int(y * dpr));
}

bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

QString describe(const QColor& color)
{
    return color.name(color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb);
}

} // namespace pomarel::test
