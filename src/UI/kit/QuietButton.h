#pragma once

#include "UI/kit/KitButton.h"

namespace pomarel {

// A low-key button: a symbol (the icon style) or a short text (the quiet text
// style) in Palette::muted that turns Palette::ink on a Palette::hover
// background of at least 22 × 22 pt while the pointer rests on it.
class QuietButton : public KitButton {
    Q_OBJECT
public:
    // An icon button showing the named symbol; `help` is its tooltip and name.
    static QuietButton* iconButton(const QString& symbol, const QString& help, QWidget* parent = nullptr);
    // A quiet text button.
    static QuietButton* textButton(const QString& text, QWidget* parent = nullptr);

    bool isIcon() const { return m_isIcon; }
    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    QColor currentForeground() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QuietButton(bool isIcon, QWidget* parent);
    bool m_isIcon;
    QString m_symbol;
};

} // namespace pomarel
