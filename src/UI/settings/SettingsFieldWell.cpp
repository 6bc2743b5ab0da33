#include "UI/settings/SettingsFieldWell.h"

#include "UI/kit/Shapes.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/kit/FocusRing.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

namespace pomarel {

QWidget* SettingsFieldWell::withButton(SettingsFieldWell* well, QWidget* button)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(well, 1);
    layout->addWidget(button);
    return row;
}

SettingsFieldWell::SettingsFieldWell(
    const QString& placeholder, QLineEdit* field, Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent)
    , m_field(field)
    , m_placeholder(new ThemeLabel(placeholder, Typography::value(), Palette::muted))
{
    setMinimumHeight(24);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholder->setAlignment(alignment);
    layout->addWidget(m_placeholder, 0, 0, alignment);
    field->setFrame(false);
    field->setFont(Typography::value());
    field->setAlignment(alignment & Qt::AlignHorizontal_Mask);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    layout->addWidget(field, 0, 0);
    field->raise();
    field->installEventFilter(this);
    applyColors();
}

void SettingsFieldWell::setShowsPlaceholder(bool shows)
{
    m_placeholder->setVisible(shows);
}

bool SettingsFieldWell::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field) {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            update();
        if (event->type() == QEvent::Show || event->type() == QEvent::PaletteChange)
            applyColors();
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsFieldWell::applyColors()
{
    QPalette p = m_field->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, Palette::ink.resolve(this));
    p.setColor(QPalette::Highlight, Palette::blue.resolve(this));
    m_field->setPalette(p);
    m_field->setAutoFillBackground(false);
}

void SettingsFieldWell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    painter.fillPath(Shapes::continuousRect(box, 6), Palette::button.resolve(this));
    painter.setPen(QPen(Palette::raised.resolve(this), 1));
    painter.drawPath(Shapes::continuousRect(Shapes::strokeInside(box, 1), 5.5));
    if (m_field->hasFocus()) {
        // The ring belongs to the well: the field itself draws none.
        FocusRing::paint(painter, Shapes::continuousRect(box.adjusted(1, 1, -1, -1), 5), m_field);
    }
}

} // namespace pomarel
