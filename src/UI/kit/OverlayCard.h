#pragma once

#include "UI/kit/MotionValue.h"

#include <QImage>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace pomarel {

// The frame every overlay of the panel is built from: a scrim over the whole
// area it is given and, centred on it, a card of fixed width whose height
// follows its content (a column, 12 pt apart, 16 pt padding) on Palette::card
// with a 1 pt Palette::line border, 10 pt continuous corners and a soft
// shadow. The card settles from 98 % to full size when it first shows (at
// once under Reduce Motion); the shadow follows the scale, and the panel's
// overlay layer draws the card at that scale while it fades the overlay in. A click on the scrim closes the overlay, a click
// on the card never does; Escape closes it only when `dismissesOnEscape`,
// otherwise it presses the Cancel button of the OverlayButtons in the card,
// if there is one. The card is modal: Tab and Backtab go round its own
// controls and never reach what lies behind it.
class OverlayCard : public QWidget {
    Q_OBJECT
public:
    OverlayCard(qreal width, bool dismissesOnEscape, std::function<void()> dismiss, QWidget* parent = nullptr);

    // Appends a view to the card's column.
    void addContent(QWidget* view);
    // The card itself (its geometry is the card's frame).
    QWidget* card() const { return m_card; }
    qreal cardWidth() const { return m_width; }
    bool dismissesOnEscape() const { return m_dismissesOnEscape; }
    // 0.98 until the card has appeared, then 1.
    qreal cardScale() const { return m_scale.value(); }
    bool hasAppeared() const { return m_appeared; }
    // Starts the settle from 98 % (once); showing the card starts it too.
    // Whoever draws the card while it is not yet shown scales it by
    // cardScale().
    void beginAppearing();

    // Runs the dismiss action the first time only; afterwards the overlay
    // takes no more clicks or keys while its owner removes it.
    void dismiss();
    bool isDismissed() const { return m_dismissed; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void placeCard();
    const QImage& shadow();

    qreal m_width;
    bool m_dismissesOnEscape;
    std::function<void()> m_dismiss;
    QWidget* m_card;
    QVBoxLayout* m_column;
    MotionValue m_scale {0.98};
    bool m_appeared = false;
    bool m_dismissed = false;
    bool m_pressOnScrim = false;
    QImage m_shadow;
};

} // namespace pomarel
