#pragma once

#include "UI/kit/Theme.h"

#include <QWidget>

namespace pomarel {

// A thin gauge: a Palette::raised capsule track `width` pt wide and 4 pt high,
// and over it a capsule in the tint covering `fraction` (clamped to 0 … 1).
class MeterBar : public QWidget {
    Q_OBJECT
public:
    MeterBar(double fraction, DynamicColor tint, qreal width, QWidget* parent = nullptr);
    void setFraction(double fraction);
    // The width of the filled part, in points.
    qreal fillWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction;
    DynamicColor m_tint;
    qreal m_width;
};

} // namespace pomarel
