#pragma once

#include <QPointer>
#include <QWidget>

namespace pomarel {

class ClearScrollArea;

// A small window that points at a view and shows a content view on the
// card's colours: below the view with its arrow at the view's bottom edge,
// or above it where the screen has no room below. A click outside it, or
// Escape, closes it (the click that closes it does nothing else); it is
// deleted once closed. A content taller than the room on either side is cut
// to the larger room and scrolls; the popover follows the content's size
// while open. Assistive technologies see it as a dialog among the
// application's windows while it shows (named by setAccessibleName), and the
// keyboard goes into it: to the content's first control, which Tab goes
// round from, or to the popover itself.
class Popover : public QWidget {
    Q_OBJECT
public:
    static constexpr int arrowHeight = 7;

    Popover(QWidget* content, QWidget* anchor);

    QWidget* content() const { return m_content; }
    // The scroll area around the content (its bar shows only when cut).
    ClearScrollArea* scrollArea() const { return m_scroll; }
    bool pointsUp() const { return m_pointsUp; }
    // Places the popover at its view and shows it.
    void open();

    QSize sizeHint() const override;

Q_SIGNALS:
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QPainterPath outline() const;
    // Puts the popover on the side of its view with room, cut to the room.
    void place();

    QWidget* m_content;
    ClearScrollArea* m_scroll;
    // The most the body may take (the arrow aside); none before placing.
    int m_maxBodyHeight = QWIDGETSIZE_MAX;
    QPointer<QWidget> m_anchor;
    bool m_pointsUp = true;
    qreal m_arrowX = 0;
};

} // namespace pomarel
