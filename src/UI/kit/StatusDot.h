#pragma once

#include "Model/AgentStatus.h"
#include "UI/kit/MotionValue.h"
#include "UI/kit/Theme.h"

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <optional>

class QPainter;

namespace pomarel {

class PulseRing;

// The beat of a working agent's ring: every 2 seconds a ring grows out of the
// dot to 2.7 times its size while fading from 45 % to nothing (0 … 1.4 s,
// easing out), shrinks back unseen (1.4 … 1.7 s) and waits behind the dot
// while it returns to 45 % (1.7 … 2 s). Every ring reads the same clock, so
// all rings on screen beat in step, whenever they were added.
namespace PulseBeat {
inline constexpr double period = 2.0;
struct Frame {
    double scale = 1;
    double opacity = 0.45;
};
// The ring at `seconds` into a beat (taken modulo the period).
Frame at(double seconds);
// Seconds on the clock all rings share.
double now();
} // namespace PulseBeat

// The small coloured circle that stands for a status. A pulsing dot has a ring
// of its colour beating around it (drawn beside the dot, outside its frame,
// never catching a click), except while Reduce Motion is on. Assistive
// technologies read the label alone; a dot without label is hidden from them.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    StatusDot(DynamicColor color, bool pulses, qreal size, std::optional<QString> label = std::nullopt,
        QWidget* parent = nullptr);
    // The dot of an agent status: its colour, label, and a pulse for working.
    StatusDot(AgentStatus status, qreal size, QWidget* parent = nullptr);
    ~StatusDot() override;

    static DynamicColor color(AgentStatus status);

    DynamicColor dotColor() const { return m_color; }
    void setColor(DynamicColor color);
    bool pulses() const { return m_pulses; }
    void setPulses(bool pulses);
    void setStatus(AgentStatus status);
    qreal dotSize() const { return m_size; }
    std::optional<QString> label() const { return m_label; }
    // The ring while one is shown (pulsing, Reduce Motion off, on screen).
    PulseRing* ring() const { return m_ring; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void updateRing();
    void placeRing();
    void applyLabel();

    DynamicColor m_color;
    DynamicColor m_from;
    MotionValue m_colorMix {1};
    bool m_pulses;
    qreal m_size;
    std::optional<QString> m_label;
    QPointer<PulseRing> m_ring;
};

// The beating ring behind a pulsing dot: a square 2.7 times the dot, placed
// beside it in the dot's parent and below it, transparent to the pointer.
class PulseRing : public QWidget {
    Q_OBJECT
public:
    PulseRing(StatusDot* dot, QWidget* parent);
    ~PulseRing() override;
    // The frame of the beat now, on the clock all rings share.
    PulseBeat::Frame frame() const { return PulseBeat::at(PulseBeat::now()); }
    // How many rings are on screen and repainted as they beat.
    static int beating();
    // Repaints `widget` with the rings' next frame while rings beat, else at
    // once: for a change no motion shows (a time of day), which then costs
    // no frame of its own. The next frame is at most a beat's pause away.
    static void updateWithBeat(QWidget* widget);
    // The times into a beat (seconds) at which the rings around dots of
    // `dotSize` are drawn: whenever a pixel of the ring would change as much
    // as half a pixel of its edge at its starting opacity changes it, the
    // last one clearing the vanished ring.
    static QList<double> frameTimes(qreal dotSize);
    // Draws the ring of a dot of `dotSize` and `color` around `centre` as it
    // looks at `beat`.
    static void paint(QPainter& painter, QPointF centre, qreal dotSize, const QColor& color, PulseBeat::Frame beat);
    qreal dotSize() const;
    // The part of the ring that the widgets it lies in show: empty once the
    // list has scrolled it away.
    QRect inSight() const;
    // Takes the frame of the beat now and repaints what it changes.
    void beat();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The square the ring covers at `beat`; empty while it is unseen.
    QRect extent(PulseBeat::Frame beat) const;

    QPointer<StatusDot> m_dot;
    PulseBeat::Frame m_shown;
    QRect m_drawn;
};

} // namespace pomarel
