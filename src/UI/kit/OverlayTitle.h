#pragma once

#include "UI/kit/ThemeLabel.h"

namespace pomarel {

// An overlay card's heading: the text as given, in Typography::heading and
// Palette::ink, wrapping over as many lines as it needs. It is a heading to
// assistive technologies and takes their focus once when it first shows, so
// a screen reader reads the card from its title.
class OverlayTitle : public ThemeLabel {
    Q_OBJECT
public:
    explicit OverlayTitle(const QString& text, QWidget* parent = nullptr);

    // True once the title has taken the accessibility focus.
    bool isFocused() const { return m_isFocused; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool m_isFocused = false;
    bool m_focusAsked = false;
};

} // namespace pomarel
