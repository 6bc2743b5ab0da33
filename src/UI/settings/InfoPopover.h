#pragma once

#include <QWidget>

namespace pomarel {

// A popover window beside a control: a rounded card with an arrow that points
// back at the control, placed on the control's trailing side (the leading
// side when the screen has no room there). It closes on a click outside it
// (that click does not reach what lies under it) and on Escape.
class InfoPopover : public QWidget {
    Q_OBJECT
public:
    explicit InfoPopover(QWidget* content, QWidget* parent = nullptr);

    // Shows it beside `anchor`, its arrow at the anchor's middle.
    void popUp(QWidget* anchor);
    QWidget* content() const { return m_content; }
    bool arrowOnLeft() const { return m_arrowLeft; }

    static constexpr int arrow = 8;
    static constexpr int margin = 12; // room for the shadow

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* m_content;
    bool m_arrowLeft = true;
    int m_arrowY = 0;
};

} // namespace pomarel
