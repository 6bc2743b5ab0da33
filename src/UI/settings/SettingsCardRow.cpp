#include "UI/settings/SettingsCardRow.h"

#include "UI/kit/Theme.h"

#include <QHBoxLayout>
#include <QPainter>

namespace pomarel {

SettingsCardRow::SettingsCardRow(QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(12, 6, 12, 6);
    m_layout->setSpacing(0);
    setMinimumHeight(36);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (content)
        m_layout->addWidget(content, 1, Qt::AlignVCenter);
}

bool SettingsCardRow::showsSeparator() const
{
    // Rows sit in a column from the card's top; the first one starts at its
    // top edge (plus the card's border).
    return y() > 1;
}

void SettingsCardRow::paintEvent(QPaintEvent*)
{
    if (!showsSeparator())
        return;
    QPainter painter(this);
    painter.fillRect(QRectF(12, 0, width() - 12, 1), Palette::raised.resolve(this));
}

} // namespace pomarel
