/*
 * Lays items out left to right and starts a new line when the next one does not fit. The static
 * arrange() does all the arithmetic; the size queries and setGeometry() feed it the same ideal
 * sizes and spacings, so the height promised for a width matches what is placed.
 */
#include "UI/history/FlowLayout.h"

#include <QWidget>
#include <cmath>
#include <limits>

namespace pomarel {

FlowLayout::FlowLayout(qreal spacing, qreal lineSpacing, QWidget* parent)
    : QLayout(parent)
    , m_spacing(spacing)
    , m_lineSpacing(lineSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

FlowLayout::Arrangement FlowLayout::arrange(qreal width, const QList<QSizeF>& sizes, qreal spacing, qreal lineSpacing)
{
    Arrangement result;
    qreal x = 0;
    qreal y = 0;
    qreal lineHeight = 0;
    qreal used = 0;
    for (const QSizeF& ideal : sizes) {
        const qreal w = std::min(ideal.width(), width);
        // The x > 0 test keeps an item as wide as the line from leaving an empty line above it.
        // With width 100 and spacing 8, items of 60 and 50 wrap, as 68 + 50 exceeds 100.
        if (x > 0 && x + w > width) {
            y += lineHeight + lineSpacing;
            x = 0;
            lineHeight = 0;
        }
        result.frames.append(QRectF(x, y, w, ideal.height()));
        lineHeight = std::max(lineHeight, ideal.height());
        x += w + spacing;
        // Takes the trailing spacing off again.
        used = std::max(used, x - spacing);
    }
    result.size = sizes.isEmpty() ? QSizeF(0, 0) : QSizeF(used, y + lineHeight);
    return result;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

QList<QSizeF> FlowLayout::idealSizes() const
{
    QList<QSizeF> sizes;
    for (QLayoutItem* item : m_items)
        sizes.append(QSizeF(item->sizeHint()));
    return sizes;
}

QSize FlowLayout::sizeHint() const
{
    // Infinite width never wraps, so the hint is a single line.
    const QSizeF s = arrange(std::numeric_limits<qreal>::infinity(), idealSizes(), m_spacing, m_lineSpacing).size;
    return {int(std::ceil(s.width())), int(std::ceil(s.height()))};
}

QSize FlowLayout::minimumSize() const
{
    qreal h = 0;
    for (const QSizeF& s : idealSizes())
        h = std::max(h, s.height());
    // Width may shrink to nothing because items wrap and are cut to the line.
    return {0, int(std::ceil(h))};
}

int FlowLayout::heightForWidth(int width) const
{
    return int(std::ceil(arrange(width, idealSizes(), m_spacing, m_lineSpacing).size.height()));
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const Arrangement a = arrange(rect.width(), idealSizes(), m_spacing, m_lineSpacing);
    for (int i = 0; i < m_items.size(); ++i) {
        const QRectF f = a.frames[i];
        m_items[i]->setGeometry(QRect(int(std::round(rect.x() + f.x())), int(std::round(rect.y() + f.y())),
            int(std::round(f.width())), int(std::round(f.height()))));
    }
}

} // namespace pomarel
