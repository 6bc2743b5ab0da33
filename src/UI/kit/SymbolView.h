#pragma once

#include "UI/kit/Theme.h"

#include <QWidget>

namespace pomarel {

// One symbol drawn at the size a font gives it, in a theme colour; a still
// picture that takes no clicks and is hidden from assistive technology.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& symbol, const QFont& font, const DynamicColor& color, QWidget* parent = nullptr);
    QString symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    QFont m_font;
    DynamicColor m_color;
};

} // namespace pomarel
