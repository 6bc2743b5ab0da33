#pragma once

#include "UI/kit/Theme.h"

#include <QLabel>

namespace pomarel {

// Plain text the user may select and copy (a code to type elsewhere, a set
// of instructions), never read as markup, in a font and a theme colour that
// follows the appearance where it is drawn.
class SelectableText : public QLabel {
    Q_OBJECT
public:
    SelectableText(const QString& text, const QFont& font, DynamicColor color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void recolour();
    DynamicColor m_color;
};

} // namespace pomarel
