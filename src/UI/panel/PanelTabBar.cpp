/*
 * Builds one segment per tab and keeps its selection, count and accessible name current. A click
 * is only reported through tabClicked; m_tab moves when setTab is called. Changes to the tab or a
 * count end in updateSegment, which brings the segment in line with them.
 */
#include "UI/panel/PanelTabBar.h"

#include "UI/kit/AccessibleRole.h"
#include "UI/kit/RollingNumber.h"
#include "UI/kit/SegmentButton.h"
#include "UI/kit/Theme.h"
#include "UI/kit/ThemeLabel.h"

#include <QHBoxLayout>

namespace pomarel {

PanelTabBar::PanelTabBar(QWidget* parent)
    : SegmentedTrack(parent)
{
    AccessibleRole::set(this, QAccessible::PageTabList);
    setAccessibleName(tr("Tabs"));
    for (const PanelTab tab : allPanelTabs) {
        auto* label = new QWidget;
        label->setAttribute(Qt::WA_TranslucentBackground);
        auto* row = new QHBoxLayout(label);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        auto* name = new ThemeLabel(title(tab));
        name->setFixedToIdeal(true);
        row->addWidget(name, 0, Qt::AlignVCenter);
        auto* count = new RollingNumber(0);
        count->setFont(Typography::meta());
        row->addWidget(count, 0, Qt::AlignVCenter);
        auto* segment = new SegmentButton(label);
        AccessibleRole::set(segment, QAccessible::PageTab);
        connect(segment, &QAbstractButton::clicked, this, [this, tab] { Q_EMIT tabClicked(tab); });
        // Both maps must be filled before updateSegment, which looks the segment and its count up
        // in them.
        m_segments.insert(tab, segment);
        m_counts.insert(tab, count);
        addSegment(segment);
        updateSegment(tab);
    }
}

void PanelTabBar::setTab(PanelTab tab)
{
    if (tab == m_tab)
        return;
    // Stored before the loop, since updateSegment compares each tab with m_tab to switch the old
    // segment off and the new one on.
    m_tab = tab;
    for (const PanelTab t : allPanelTabs)
        updateSegment(t);
}

void PanelTabBar::setCount(PanelTab tab, qint64 count)
{
    m_counts.value(tab)->setValue(count);
    updateSegment(tab);
}

qint64 PanelTabBar::count(PanelTab tab) const
{
    return m_counts.value(tab)->value();
}

void PanelTabBar::updateSegment(PanelTab tab)
{
    SegmentButton* segment = m_segments.value(tab);
    segment->setOn(tab == m_tab);
    // The count is part of the name, so a title "Ports" with 12 entries reads "Ports, 12".
    segment->setAccessibleName(title(tab) + QStringLiteral(", ") + QString::number(count(tab)));
}

} // namespace pomarel
