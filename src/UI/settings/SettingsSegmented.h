#pragma once

#include <QList>
#include <QPainterPath>
#include <QVariant>
#include <QWidget>
#include <functional>

namespace pomarel {

class SegmentButton;
class SegmentedTrack;

// A segmented picker for a settings row: one segment per option, in order,
// the selected one on. Clicking a segment, or Left/Right while the picker has
// keyboard focus, chooses its option and reports it; the owner stores it and
// sets the selection back. A selection that is no option shows no segment on.
// A focus the keyboard gave it is ringed around the segment that Left/Right
// move from (the whole track while none is on); a click shows no ring.
class SettingsSegmented : public QWidget {
    Q_OBJECT
public:
    using Label = std::function<QString(const QVariant&)>;
    SettingsSegmented(const QString& title, QVariantList options, Label label, QWidget* parent = nullptr);

    QVariant selection() const { return m_selection; }
    void setSelection(const QVariant& option);
    QVariantList options() const { return m_options; }
    QList<SegmentButton*> segments() const { return m_segments; }

Q_SIGNALS:
    // The user chose `option`.
    void chosen(const QVariant& option);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void choose(const QVariant& option);
    void tellChosen();
    // The shape the focus ring follows, in the picker's coordinates.
    QPainterPath focusRingShape() const;
    QVariantList m_options;
    QVariant m_selection;
    SegmentedTrack* m_track;
    QList<SegmentButton*> m_segments;
    // Draws the focus ring over the track, whose fill would hide it.
    QWidget* m_ring;
};

} // namespace pomarel
