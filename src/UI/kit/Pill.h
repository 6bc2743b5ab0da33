#pragma once

#include "UI/kit/Theme.h"

#include <QWidget>

class QPainter;
#include <optional>

namespace pomarel {

class ShapedText;

// A short text in a capsule: Typography::pill, inset 5 pt left and right and
// 1 pt top and bottom; the tint on the tint at 12 % opacity, or Palette::ink2
// on Palette::raised without one. Fixed at its ideal size.
class Pill : public QWidget {
    Q_OBJECT
public:
    Pill(const QString& text, std::optional<DynamicColor> tint = std::nullopt, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;

    // A pill's size for a text (already made one line), and the pill drawn in
    // `box` for `where`'s appearance, for views that draw pills themselves.
    static QSize sizeFor(const QString& text);
    static void paint(QPainter& painter, const QRectF& box, const QString& text, std::optional<DynamicColor> tint,
        const QWidget* where);
    // The same, with a text the view keeps shaped in Typography::pill.
    static void paint(QPainter& painter, const QRectF& box, const ShapedText& text, std::optional<DynamicColor> tint,
        const QWidget* where);
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    std::optional<DynamicColor> m_tint;
};

} // namespace pomarel
