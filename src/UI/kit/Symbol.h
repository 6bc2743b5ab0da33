#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QStringView>

class QPainter;

namespace pomarel::Symbol {

// The small line symbols the panel draws beside or instead of text, named by
// what they show ("arrow.clockwise", "pin", "checkmark", …). A symbol
// takes its size and stroke weight from a font, so it sits with text of that
// font; an unknown name draws nothing.
bool has(QStringView name);
QSizeF size(QStringView name, const QFont& font);
void draw(QPainter& painter, QStringView name, const QRectF& box, const QFont& font, const QColor& color);

} // namespace pomarel::Symbol
