#pragma once

#include "UI/kit/Confirmation.h"
#include "UI/kit/OverlayCard.h"

class QScrollArea;

namespace pomarel {

class OverlayButtons;
class OverlayTitle;
class ThemeLabel;

// The overlay that asks before a stop: a 340 pt card with the confirmation's
// title, its message (scrolling once it is taller than 260 pt) and "Cancel" /
// "Stop". "Stop" closes the overlay first and then runs the confirmation's
// action, once, from the event loop; Cancel, Escape and a click outside the
// card only close it.
class ConfirmOverlay : public OverlayCard {
    Q_OBJECT
public:
    static constexpr qreal cardWidth = 340;
    static constexpr int messageMaxHeight = 260;

    ConfirmOverlay(Confirmation confirmation, std::function<void()> dismiss, QWidget* parent = nullptr);

    const Confirmation& confirmation() const { return m_confirmation; }
    OverlayTitle* title() const { return m_title; }
    ThemeLabel* message() const { return m_message; }
    QScrollArea* messageArea() const { return m_messageArea; }
    OverlayButtons* buttons() const { return m_buttons; }

private:
    void confirm();

    Confirmation m_confirmation;
    OverlayTitle* m_title;
    ThemeLabel* m_message;
    QScrollArea* m_messageArea;
    OverlayButtons* m_buttons;
    bool m_confirmed = false;
};

} // namespace pomarel
