#pragma once

#include "UI/kit/KitButton.h"
#include "UI/kit/ThemeLabel.h"

namespace pomarel {

// One segment of a SegmentedTrack: its label (Typography::tab) inset 8 pt
// left and right and 2 pt top and bottom, on a Palette::line background while
// on. The text is Palette::ink while on or hovered, else Palette::muted; the
// segment never dims and draws no hover background. Pressing it only reports
// the press: the caller decides which segment is on.
class SegmentButton : public KitButton, public ForegroundSource {
    Q_OBJECT
public:
    explicit SegmentButton(const QString& text, QWidget* parent = nullptr);
    // A label built by the caller; its labels without a colour of their own
    // follow the segment's text colour.
    explicit SegmentButton(QWidget* label, QWidget* parent = nullptr);

    bool isOn() const { return isChecked(); }
    void setOn(bool on) { setChecked(on); }
    QWidget* label() const { return m_label; }

    QColor foreground() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;

private:
    void setUp(QWidget* label);
    QWidget* m_label = nullptr;
};

} // namespace pomarel
