#pragma once

#include "UI/tabkit/PanelTab.h"
#include "UI/kit/SegmentedTrack.h"

#include <QHash>

namespace pomarel {

class RollingNumber;
class SegmentButton;

// The tab bar: a segmented track with one segment per tab, its title and its
// count, the count rolling to a new value digit by digit.
class PanelTabBar : public SegmentedTrack {
    Q_OBJECT
public:
    explicit PanelTabBar(QWidget* parent = nullptr);

    PanelTab tab() const { return m_tab; }
    void setTab(PanelTab tab);
    void setCount(PanelTab tab, qint64 count);
    qint64 count(PanelTab tab) const;

    SegmentButton* segment(PanelTab tab) const { return m_segments.value(tab); }
    RollingNumber* countView(PanelTab tab) const { return m_counts.value(tab); }

Q_SIGNALS:
    // A segment was pressed (also the selected one).
    void tabClicked(pomarel::PanelTab tab);

private:
    void updateSegment(PanelTab tab);
    PanelTab m_tab = PanelTab::ports;
    QHash<PanelTab, SegmentButton*> m_segments;
    QHash<PanelTab, RollingNumber*> m_counts;
};

} // namespace pomarel
