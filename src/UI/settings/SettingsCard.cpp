#include "UI/settings/SettingsCard.h"

#include "UI/kit/Shapes.h"

#include <QPainter>

namespace pomarel {

SettingsCard::SettingsCard(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(&m_waiting, &MotionValue::changed, this, qOverload<>(&QWidget::update));
}

void SettingsCard::setTone(std::optional<SettingsTone> tone)
{
    m_tone = tone;
    m_waiting.animateTo(tone == SettingsTone::waiting ? 1 : 0, Motion::color);
}

void SettingsCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = m_waiting.value();
    const QRectF box = QRectF(rect());
    painter.fillPath(Shapes::continuousRect(box, radius),
        mixColors(Palette::card.resolve(this), Palette::amberCard.resolve(this), w));
    painter.setPen(QPen(mixColors(Palette::line.resolve(this), Palette::amberLine.resolve(this), w), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(Shapes::continuousRect(Shapes::strokeInside(box, 1), radius - 0.5));
}

} // namespace pomarel
