#pragma once

#include <QWidget>

class QHBoxLayout;

namespace pomarel {

// The track of a segmented control: its segments in a row 2 pt apart, inset
// 2 pt, on a Palette::surface rounded rectangle outlined in Palette::raised.
// It keeps its ideal size and never stretches.
class SegmentedTrack : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedTrack(QWidget* parent = nullptr);
    void addSegment(QWidget* segment);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* m_layout;
};

} // namespace pomarel
