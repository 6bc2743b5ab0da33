#pragma once

#include <QPointer>
#include <QWidget>

namespace pomarel {

// A small window that points at a view and shows a content view on the
// card's colours: below the view with its arrow at the view's bottom edge,
// or above it where the screen has no room below. A click outside it, or
// Escape, closes it (the click that closes it does nothing else); it is
// deleted once closed.
class Popover : public QWidget {
    Q_OBJECT
public:
    static constexpr int arrowHeight = 7;

    Popover(QWidget* content, QWidget* anchor);

    QWidget* content() const { return m_content; }
    bool pointsUp() const { return m_pointsUp; }
    // Places the popover at its view and shows it.
    void open();

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPainterPath outline() const;

    QWidget* m_content;
    QPointer<QWidget> m_anchor;
    bool m_pointsUp = true;
    qreal m_arrowX = 0;
};

} // namespace pomarel
