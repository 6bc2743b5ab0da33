#pragma once

#include "UI/kit/KitButton.h"
#include "UI/kit/Theme.h"

#include <optional>

namespace pomarel {

// The look of a text button: a filled amber call to action, a destructive
// action, an ordinary action or a small compact one. A tint replaces the
// kind's text colour and a fill its background; insets and font follow the
// kind alone.
struct PanelButtonStyle {
    enum class Kind { primary, destructive, secondary, compact };
    Kind kind = Kind::secondary;
    std::optional<DynamicColor> tint;
    std::optional<DynamicColor> fill;

    DynamicColor textColor() const;
    DynamicColor background() const;
    qreal horizontalInset() const { return kind == Kind::compact ? 7 : 10; }
    qreal verticalInset() const { return kind == Kind::compact ? 2 : 5; }
    const QFont& font() const;
};

// A button with a one-line text label drawn in a PanelButtonStyle: the label
// on a 6 pt rounded background hugging it, a hover veil, all centred in a hit
// area of at least 22 × 22 pt.
class PanelButton : public KitButton {
    Q_OBJECT
public:
    explicit PanelButton(const QString& text, PanelButtonStyle style = {}, QWidget* parent = nullptr);

    const PanelButtonStyle& style() const { return m_style; }
    void setStyle(const PanelButtonStyle& style);
    // The rounded shape drawn for the label, in widget coordinates.
    QRectF shapeRect() const;
    // Stretches the label to the whole width the button is given (buttons
    // that share a row equally), with `extraVertical` more padding above and
    // below the text.
    void setFillsWidth(bool fills, qreal extraVertical = 0);
    // A key drawn after the text, 4 pt from it, in Typography::key at 70 %
    // of the text's opacity (the key that does the same, such as "⏎").
    void setTrailingKey(const QString& key);
    QString trailingKey() const { return m_trailingKey; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSizeF labelSize() const; // the label's own size
    qreal keyWidth() const; // the trailing key and its spacing
    QSizeF shapeSize() const; // as drawn: stretched when filling the width
    qreal verticalInset() const { return m_style.verticalInset() + m_extraVertical; }
    PanelButtonStyle m_style;
    bool m_fillsWidth = false;
    qreal m_extraVertical = 0;
    QString m_trailingKey;
};

} // namespace pomarel
