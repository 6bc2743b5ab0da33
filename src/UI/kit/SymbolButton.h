#pragma once

#include "UI/kit/KitButton.h"
#include "UI/kit/PanelButton.h"

#include <optional>

namespace pomarel {

// A button showing a symbol, and optionally a short text after it, either
// bare (the plain style: the symbol alone, in its colour) or on the rounded
// background of a PanelButtonStyle (the compact icon buttons of list rows).
// At least 22 × 22 pt.
class SymbolButton : public KitButton {
    Q_OBJECT
public:
    // A button in `style`, drawn with the style's colours; `symbolFont` sizes
    // the symbol.
    SymbolButton(const QString& symbol, const QString& text, const PanelButtonStyle& style, const QFont& symbolFont,
        QWidget* parent = nullptr);
    // A bare symbol in `color`.
    SymbolButton(const QString& symbol, const DynamicColor& color, const QFont& symbolFont, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setTint(const DynamicColor& tint);
    QColor foreground() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSizeF contentSize() const;
    qreal glyphScale() const;

    QString m_symbol;
    std::optional<PanelButtonStyle> m_style;
    DynamicColor m_color;
    QFont m_symbolFont;
};

} // namespace pomarel
