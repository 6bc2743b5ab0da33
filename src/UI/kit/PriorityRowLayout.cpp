/*
 * Lays views out in one row, giving each its minimum width first and then sharing the spare width
 * by priority. total adds up the row for sizeHint and minimumSize, and setGeometry hands out the
 * real widths. Both work on shown(), so a hidden view takes neither width nor spacing. The layout
 * owns its items until takeAt gives one up.
 */
#include "UI/kit/PriorityRowLayout.h"

#include <QWidget>
#include <algorithm>
#include <set>

namespace pomarel {

PriorityRowLayout::PriorityRowLayout(QWidget* parent)
    : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

PriorityRowLayout::~PriorityRowLayout()
{
    // Deletes the items only; a QWidgetItem does not delete its widget.
    for (const Entry& entry : std::as_const(m_entries))
        delete entry.item;
}

void PriorityRowLayout::addWidget(QWidget* view, int priority, int spacing)
{
    addChildWidget(view);
    m_entries.append({new QWidgetItem(view), priority, spacing});
    invalidate();
}

void PriorityRowLayout::addItem(QLayoutItem* item)
{
    // spacing() can be negative when unset, hence the bound at 0.
    m_entries.append({item, 0, std::max(0, spacing())});
    invalidate();
}

int PriorityRowLayout::count() const
{
    return int(m_entries.size());
}

QLayoutItem* PriorityRowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_entries.size() ? m_entries[index].item : nullptr;
}

QLayoutItem* PriorityRowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_entries.size())
        return nullptr;
    // The caller now owns the item and has to delete it.
    QLayoutItem* item = m_entries.takeAt(index).item;
    invalidate();
    return item;
}

QList<PriorityRowLayout::Entry> PriorityRowLayout::shown() const
{
    QList<Entry> entries;
    for (const Entry& entry : m_entries) {
        if (!entry.item->isEmpty())
            entries.append(entry);
    }
    return entries;
}

QSize PriorityRowLayout::total(bool minimum) const
{
    const QList<Entry> entries = shown();
    int width = 0;
    int height = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QSize size = minimum ? entries[i].item->minimumSize() : entries[i].item->sizeHint();
        // An entry's spacing lies before it, so the first shown entry's is dropped.
        width += size.width() + (i > 0 ? entries[i].spacing : 0);
        height = std::max(height, size.height());
    }
    const QMargins margins = contentsMargins();
    return QSize(width, height).grownBy(margins);
}

QSize PriorityRowLayout::sizeHint() const
{
    return total(false);
}

QSize PriorityRowLayout::minimumSize() const
{
    return total(true);
}

void PriorityRowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    const QList<Entry> entries = shown();
    QList<int> widths;
    // What remains after the minimum widths and spacings; at zero or below, the views simply keep
    // their minimums.
    int left = area.width();
    // Sorted from highest to lowest, with each priority once.
    std::set<int, std::greater<>> priorities;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        widths.append(entries[i].item->minimumSize().width());
        left -= widths.last() + (i > 0 ? entries[i].spacing : 0);
        priorities.insert(entries[i].priority);
    }
    // Up to their ideal widths, highest priority first; the views of one
    // priority share what is left in proportion to what they lack.
    for (const int priority : priorities) {
        if (left <= 0)
            break;
        int lacking = 0;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries[i].priority == priority)
                lacking += std::max(0, entries[i].item->sizeHint().width() - widths[i]);
        }
        if (lacking == 0)
            continue;
        // With 10 left and two views lacking 10 and 20, the shares are 10 * 10 / 30 = 3 and 10 *
        // 20 / 30 = 6. The 1 still missing goes to the first view, which ends with 4.
        const int given = std::min(left, lacking);
        int handed = 0;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries[i].priority != priority)
                continue;
            const int lacks = std::max(0, entries[i].item->sizeHint().width() - widths[i]);
            const int share = int(qint64(given) * lacks / lacking);
            widths[i] += share;
            handed += share;
        }
        // What rounding left over goes to the first that still lacks room.
        for (qsizetype i = 0; i < entries.size() && handed < given; ++i) {
            if (entries[i].priority == priority && widths[i] < entries[i].item->sizeHint().width()) {
                ++widths[i];
                ++handed;
            }
        }
        // Lower priorities get only what is left now; width that no view lacks stays empty at the
        // right.
        left -= given;
    }
    int x = area.left();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0)
            x += entries[i].spacing;
        // No taller than its ideal height, and centred: 20 in an area of 30 starts 5 below the
        // top.
        const int height = std::min(area.height(), entries[i].item->sizeHint().height());
        entries[i].item->setGeometry(QRect(x, area.top() + (area.height() - height) / 2, widths[i], height));
        x += widths[i];
    }
}

} // namespace pomarel
