#pragma once

#include <QFont>
#include <QString>
#include <QTextLayout>
#include <Qt>
#include <memory>

class QPainter;
class QPointF;
class QRectF;

namespace pomarel {

// One line of text kept with its shaped glyphs: while its text, font, cut and
// room stay the same, drawing it again shapes nothing and cuts nothing, so a
// view that is only moved or faded draws its text from what it kept. It draws
// exactly what QPainter::drawText draws for the same line.
class ShapedText {
public:
    // What to show: `text` (already one line) in `font`, cut with `mode` to
    // fit `room` (Qt::ElideNone: never cut). Setting what it holds already
    // keeps its glyphs.
    void set(const QString& text, const QFont& font, Qt::TextElideMode mode = Qt::ElideNone, qreal room = 0);

    // The text as shown (cut when short of room) and its advance.
    const QString& shown() const { return m_shown; }
    qreal width() const { return m_width; }

    // As QPainter::drawText(baseline, shown()): the text's baseline starts at
    // `baseline`, in the painter's pen.
    void draw(QPainter& painter, const QPointF& baseline) const;
    // As QPainter::drawText(rect, alignment | Qt::TextSingleLine, shown()).
    void draw(QPainter& painter, const QRectF& rect, Qt::Alignment alignment) const;

    // How often any text was shaped for drawing, for tests.
    static quint64 shapings();

private:
    const QTextLayout& layout(Qt::LayoutDirection direction) const;

    QString m_text;
    QFont m_font;
    Qt::TextElideMode m_mode = Qt::ElideNone;
    qreal m_room = 0;
    bool m_isSet = false;
    QString m_shown;
    qreal m_width = 0;
    // Shaped on first draw, for the direction it was drawn in.
    mutable std::unique_ptr<QTextLayout> m_layout;
};

} // namespace pomarel
