#pragma once

#include "Model/AgentListPlan.h"
#include "UI/kit/MotionValue.h"

#include <QHash>
#include <QRectF>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

namespace pomarel {

// "N waiting", "N working" or "N idle".
QString countLabel(AgentBucket bucket, int count);
// The agents a bucket holds.
int bucketCount(const AgentCounts& counts, AgentBucket bucket);
// Whether a filter shows exactly a bucket's agents (waiting matches none).
bool bucketMatches(AgentBucket bucket, std::optional<AgentFilter> filter);

// The thin bar that splits its width among the buckets that hold agents, in
// proportion to their counts, 3 pt apart (an empty Palette::raised track when
// there are none). A click on a segment reports its bucket; the segment of
// the filter in force is ringed and the other of working and idle is dimmed.
class RosterBar : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal gap = 3;

    RosterBar(qreal height, std::function<void(AgentBucket)> onSelect, QWidget* parent = nullptr);

    // Each bucket's rectangle at `width` (y and height 0): widths in
    // proportion to the counts, gaps only between non-empty segments.
    static QHash<AgentBucket, QRectF> layout(const AgentCounts& counts, qreal width, qreal gap);

    AgentCounts counts() const { return m_counts; }
    void setCounts(const AgentCounts& counts);
    std::optional<AgentFilter> filter() const { return m_filter; }
    void setFilter(std::optional<AgentFilter> filter);
    qreal barHeight() const { return m_height; }
    // The height of the segments' tap areas, and of the widget: at least 18 pt.
    qreal tapHeight() const { return std::max(qreal(18), m_height); }
    void setBarHeight(qreal height);

    // The segment as drawn now, and how strongly.
    QRectF segmentRect(AgentBucket bucket) const;
    qreal segmentOpacity(AgentBucket bucket) const;
    bool isSelected(AgentBucket bucket) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
    // What assistive technologies see of a segment: a label for waiting, a
    // filter button for working and idle; hidden while the bucket is empty.
    QWidget* segmentElement(AgentBucket bucket) const { return m_elements[std::size_t(bucket)]; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout(bool animate);
    void updateAccessibleName();
    void updateElements();

    qreal m_height;
    std::function<void(AgentBucket)> m_onSelect;
    AgentCounts m_counts;
    std::optional<AgentFilter> m_filter;
    // Animated x and width of each bucket, in bucket order.
    std::array<MotionValue, 3> m_x;
    std::array<MotionValue, 3> m_width;
    std::array<MotionValue, 3> m_opacity;
    std::array<QWidget*, 3> m_elements {};
};

} // namespace pomarel
