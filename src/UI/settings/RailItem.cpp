#include "UI/settings/RailItem.h"

#include "UI/kit/Shapes.h"
#include "UI/kit/Symbol.h"
#include "UI/settings/SettingsStatusCard.h"

#include <QKeySequence>
#include <QPainter>

namespace pomarel {

RailItem::RailItem(SettingsTab tab, QWidget* parent)
    : KitButton(HoverTracking::plain, parent)
    , m_tab(tab)
{
    setCheckable(true);
    setFixedHeight(28);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(SettingsTabs::title(tab));
    setAccessibleName(SettingsTabs::title(tab));
    setToolTip(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + SettingsTabs::number(tab))).toString(QKeySequence::NativeText));
}

QString RailItem::symbol(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("gearshape");
    case SettingsTab::ports:
        return QStringLiteral("network");
    case SettingsTab::agents:
        return QStringLiteral("sparkles");
    case SettingsTab::usage:
        return QStringLiteral("chart.bar");
    case SettingsTab::phone:
        return QStringLiteral("iphone");
    case SettingsTab::team:
        return QStringLiteral("person.2");
    case SettingsTab::account:
        return QStringLiteral("person.crop.circle");
    }
    return {};
}

void RailItem::setOn(bool on)
{
    setChecked(on);
    update();
}

void RailItem::setTone(std::optional<SettingsTone> tone)
{
    m_tone = tone;
    update();
}

void RailItem::setShowsFocus(bool shows)
{
    m_showsFocus = shows;
    update();
}

void RailItem::nextCheckState()
{
    // A click only asks; the rail decides which item is on.
}

void RailItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    const QPainterPath shape = Shapes::continuousRect(box, 6);
    if (isOn())
        painter.fillPath(shape, Palette::line.resolve(this));
    else if (const qreal h = activeHover(); h > 0)
        painter.fillPath(shape, scaledAlpha(Palette::hover.resolve(this), h));
    if (m_showsFocus) {
        painter.setPen(QPen(scaledAlpha(Palette::ink.resolve(this), 0.35), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(Shapes::continuousRect(Shapes::strokeInside(box, 1), 5.5));
    }
    const QColor ink = isOn() ? Palette::ink.resolve(this)
                              : mixColors(Palette::muted.resolve(this), Palette::ink.resolve(this), hoverAmount());
    qreal x = 8;
    Symbol::draw(painter, symbol(m_tab), QRectF(x, 0, 16, height()), Typography::icon(), ink);
    x += 16 + 8;
    qreal right = width() - 8;
    if (m_tone) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(SettingsStatusCard::dotColor(*m_tone).resolve(this));
        painter.drawEllipse(QRectF(right - 6, height() / 2.0 - 3, 6, 6));
        right -= 6 + 4;
    }
    painter.setFont(Typography::rail());
    painter.setPen(ink);
    const QRectF textBox(x, 0, std::max<qreal>(0, right - x), height());
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(Typography::rail()).elidedText(text(), Qt::ElideRight, textBox.width()));
}

} // namespace pomarel
