/*
 * Holds ShapedText to two promises: it paints the same pixels as QPainter::drawText, and it shapes
 * a line only when it has to. For the first, each sample line is rendered twice through drawn(),
 * once by each way of drawing, and the images are compared. For the second, the test reads
 * ShapedText::shapings(), a running count not tied to one object, so only the difference between
 * two readings means anything.
 */
#include "UI/kit/ShapedText.h"

#include "UI/kit/Theme.h"

#include <QImage>
#include <QPainter>
#include <functional>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {

// Each call paints on a new transparent image with the same size and pen, so two results can
// differ only through the callback and the direction. LayoutDirectionAuto stands for a painter
// that has no direction of its own.
QImage drawn(const std::function<void(QPainter&)>& draw, Qt::LayoutDirection direction = Qt::LayoutDirectionAuto)
{
    QImage image(240, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setLayoutDirection(direction);
    painter.setPen(QColor(30, 30, 30));
    draw(painter);
    return image;
}

struct Line {
    const char* what;
    QString text;
    QFont font;
    Qt::TextElideMode mode;
    // The width the text is cut to. It is not used with ElideNone, so the 0 in those samples does
    // not mean that there is no space.
    qreal room;
};

QList<Line> lines()
{
    return {
        {"plain", QStringLiteral("node server.js"), Typography::name(), Qt::ElideNone, 0},
        {"cut at its end", QStringLiteral("a rather long process name that cannot fit"), Typography::name(), Qt::ElideRight,
            97.5},
        {"cut in its middle", QStringLiteral("~/work/projects/shop/frontend · feature/checkout"), Typography::meta(),
            Qt::ElideMiddle, 120.25},
        {"right to left and mixed", QStringLiteral("שרת פיתוח dev 3000"), Typography::meta(), Qt::ElideNone, 0},
        {"a fallback font", QStringLiteral("服务器 vite"), Typography::small(), Qt::ElideRight, 60},
        {"trailing spaces", QStringLiteral("12 MB  "), Typography::meta(), Qt::ElideNone, 0},
        {"a pill", QStringLiteral("orphan · 3h"), Typography::pill(), Qt::ElideNone, 0},
    };
}

} // namespace

// Every line drawn from its kept glyphs is, pixel for pixel, what drawText
// draws: at a baseline, and in a rectangle with each alignment the views use
// (one too narrow for its text, so it is clipped), at fractional places, by a
// painter with a direction of its own (a widget's) and one without (a
// pixmap's, as a view fading through an effect is drawn).
TEST(ShapedTextTest, DrawsWhatDrawTextDraws)
{
  for (const Qt::LayoutDirection direction : {Qt::LayoutDirectionAuto, Qt::LeftToRight, Qt::RightToLeft}) {
    SCOPED_TRACE(int(direction));
    const QList<std::pair<const char*, Qt::Alignment>> alignments {
        {"left", Qt::AlignLeft | Qt::AlignVCenter},
        {"right", Qt::AlignRight | Qt::AlignVCenter},
        {"centre", Qt::AlignCenter},
        {"bottom", Qt::AlignLeft | Qt::AlignBottom},
    };
    const QList<QRectF> rects {QRectF(10.5, 3.25, 200, 21.5), QRectF(7, 5, 31.75, 17)};
    for (const Line& line : lines()) {
        SCOPED_TRACE(line.what);
        ShapedText shaped;
        // Set once per line and direction: the same object then has to draw correctly at every
        // baseline, rectangle and alignment below.
        shaped.set(line.text, line.font, line.mode, line.room);
        const QFontMetricsF metrics(line.font);
        const QString shown
            = line.mode == Qt::ElideNone ? line.text : metrics.elidedText(line.text, line.mode, line.room);
        EXPECT_EQ(shaped.shown(), shown);
        // The width is that of the text as shown, ellipsis included, not of the full text.
        EXPECT_EQ(shaped.width(), metrics.horizontalAdvance(shown));
        // The fractions are exact in binary: 17.390625 is 17 + 25/64, and 21.0078125 is 21 +
        // 1/128, halfway between two steps of 1/64. A baseline rounded differently from drawText's
        // can therefore show up as different pixels.
        for (const QPointF baseline : {QPointF(4, 20), QPointF(12.5, 17.390625), QPointF(3.25, 21.0078125)}) {
            const QImage expected = drawn(
                [&](QPainter& p) {
                    p.setFont(line.font);
                    p.drawText(baseline, shown);
                },
                direction);
            // Two blank images would be equal and prove nothing, so the reference has to contain
            // ink first.
            ASSERT_NE(expected, drawn([](QPainter&) {})) << "drawText drew nothing to compare with";
            EXPECT_EQ(drawn([&](QPainter& p) { shaped.draw(p, baseline); }, direction), expected)
                << baseline.x() << "," << baseline.y();
        }
        for (const auto& [name, alignment] : alignments) {
            for (const QRectF& rect : rects) {
                const QImage expected = drawn(
                    [&](QPainter& p) {
                        p.setFont(line.font);
                        // drawText takes alignment and text flags in one int. ShapedText gets the
                        // alignment alone and still has to match the single-line layout.
                        p.drawText(rect, int(alignment) | Qt::TextSingleLine, shown);
                    },
                    direction);
                EXPECT_EQ(drawn([&](QPainter& p) { shaped.draw(p, rect, alignment); }, direction), expected)
                    << name << " in " << rect.width() << "x" << rect.height();
            }
        }
    }
  }
}

// The text is shaped once for all its draws, and again only when what it
// shows changes.
TEST(ShapedTextTest, ShapesOnceUntilWhatItShowsChanges)
{
    ShapedText text;
    text.set(QStringLiteral("python3 -m http.server"), Typography::name(), Qt::ElideRight, 80);
    // Read after set(), so the one shaping expected after the ten draws below has to come from a
    // draw and not from set().
    const quint64 before = ShapedText::shapings();
    for (int i = 0; i < 5; ++i) {
        drawn([&](QPainter& p) { text.draw(p, QPointF(2, 20)); });
        drawn([&](QPainter& p) { text.draw(p, QRectF(0, 0, 100, 30), Qt::AlignRight | Qt::AlignVCenter); });
    }
    EXPECT_EQ(ShapedText::shapings() - before, 1u);
    // Drawn on a widget (its direction) and on a pixmap (none): the same line.
    drawn([&](QPainter& p) { text.draw(p, QPointF(2, 20)); }, Qt::LeftToRight);
    EXPECT_EQ(ShapedText::shapings() - before, 1u) << "a painter with the text's own direction";

    // Setting equal values again must keep the glyphs, so a view may call set() before every paint
    // without shaping anew.
    text.set(QStringLiteral("python3 -m http.server"), Typography::name(), Qt::ElideRight, 80);
    drawn([&](QPainter& p) { text.draw(p, QPointF(2, 20)); });
    EXPECT_EQ(ShapedText::shapings() - before, 1u) << "the same text, font, cut and room";

    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    // Each step differs from the one before in a single argument: room 80 to 60, then the text,
    // the font and the cut. The order matters, as swapping steps would change several arguments at
    // once and no longer show which one caused the shaping.
    const QList<Change> changes {
        {"room", [&] { text.set(QStringLiteral("python3 -m http.server"), Typography::name(), Qt::ElideRight, 60); }},
        {"text", [&] { text.set(QStringLiteral("node vite"), Typography::name(), Qt::ElideRight, 60); }},
        {"font", [&] { text.set(QStringLiteral("node vite"), Typography::meta(), Qt::ElideRight, 60); }},
        {"cut", [&] { text.set(QStringLiteral("node vite"), Typography::meta(), Qt::ElideMiddle, 60); }},
    };
    quint64 count = ShapedText::shapings();
    for (const Change& change : changes) {
        change.apply();
        drawn([&](QPainter& p) { text.draw(p, QPointF(2, 20)); });
        EXPECT_EQ(ShapedText::shapings(), count + 1) << change.what;
        // Takes the actual count as the new start, so one failing change does not make the
        // following ones fail too.
        count = ShapedText::shapings();
    }
}
