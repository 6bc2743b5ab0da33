#pragma once

#include <QWidget>

namespace pomarel {

// The application's mark, drawn in code on a 15 × 13 pt canvas: three rows of
// a roster, each a bar in Palette::ink with a status dot after it (green,
// amber, idle).
class RosterMark : public QWidget {
    Q_OBJECT
public:
    explicit RosterMark(QWidget* parent = nullptr);
    // Draws the mark with its top-left corner at the origin into a canvas of
    // `canvas` points.
    static void paint(QPainter& painter, QSizeF canvas, const QWidget* appearanceOf);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace pomarel
