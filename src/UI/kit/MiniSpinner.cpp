/*
 * Draws a ring of ticks whose brightest one moves round. An endlessly looping animation, run only
 * between show and hide, sets m_step, and painting derives each tick's alpha from its distance
 * behind that step.
 */
#include "UI/kit/MiniSpinner.h"

#include "UI/kit/Theme.h"

#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

namespace pomarel {

namespace {
constexpr int ticks = 8;
}

MiniSpinner::MiniSpinner(const QString& label, QWidget* parent)
    : QWidget(parent)
    , m_turn(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label);
    m_turn->setStartValue(0);
    m_turn->setEndValue(ticks);
    m_turn->setDuration(800);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The value runs from 0 to 8 in 800 ms, a step about every 100 ms; the remainder folds the
        // end value 8 onto step 0. Repainting only on a new step skips the updates in between.
        const int step = value.toInt() % ticks;
        if (step != m_step) {
            m_step = step;
            update();
        }
    });
}

void MiniSpinner::showEvent(QShowEvent* event)
{
    if (!Theme::instance().reduceMotion())
        m_turn->start();
    QWidget::showEvent(event);
}

void MiniSpinner::hideEvent(QHideEvent* event)
{
    m_turn->stop();
    QWidget::hideEvent(event);
}

void MiniSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF center = QRectF(rect()).center();
    const QColor ink = Palette::ink2.resolve(this);
    for (int i = 0; i < ticks; ++i) {
        // Minus 90 degrees puts tick 0 at the top; the ticks then go clockwise, as y grows
        // downwards.
        const qreal angle = (i * 360.0 / ticks - 90) * M_PI / 180;
        // Adding ticks keeps the remainder from going negative. At step 2, tick 2 has age 0 and
        // full alpha, tick 1 has age 1 and 0.9, tick 3 has age 7 and 0.3.
        const int age = (m_step - i + ticks) % ticks;
        QPen pen(scaledAlpha(ink, 1.0 - age * 0.1), 1.6, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        const QPointF dir(std::cos(angle), std::sin(angle));
        painter.drawLine(center + dir * 3.2, center + dir * 6.2);
    }
}

} // namespace pomarel
