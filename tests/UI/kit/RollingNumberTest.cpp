#include "UI/kit/RollingNumber.h"

#include "Support/PaintCounter.h"
#include "UI/kit/ShapedText.h"
#include "UI/kit/Theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace pomarel;

namespace {

QImage blank()
{
    QImage image(120, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

// A roll is drawn some twenty times over a few hundred milliseconds, for each
// count that changed: its characters are shaped once per font for every
// count, not at every frame, and a count at rest or mid-roll draws what
// drawText draws for each of its characters in its cell.
TEST(RollingNumberTest, ARollShapesEachCharacterOncePerFont)
{
    // A size no other count uses, so that nothing here was shaped before.
    QFont font = QFont();
    font.setPixelSize(23);
    const QColor ink(30, 30, 30);
    const QRectF box(4, 4, 112, QFontMetricsF(font).height());
    struct Roll {
        const char* what;
        QString now;
        QString before;
        bool up;
        quint64 shaped; // characters not drawn before in this font
    };
    const QList<Roll> rolls {
        {"a digit up", QStringLiteral("44"), QStringLiteral("43"), true, 2},
        {"back down", QStringLiteral("43"), QStringLiteral("44"), false, 0},
        {"a digit more", QStringLiteral("100"), QStringLiteral("99"), true, 3},
        {"a digit fewer", QStringLiteral("9"), QStringLiteral("10"), false, 0},
        {"below zero", QStringLiteral("-1"), QStringLiteral("0"), false, 1},
    };
    for (const Roll& roll : rolls) {
        SCOPED_TRACE(roll.what);
        const quint64 before = ShapedText::shapings();
        for (int frame = 0; frame <= 20; ++frame) {
            QImage image = blank();
            QPainter painter(&image);
            painter.setFont(font);
            RollingNumber::paintRoll(painter, box, roll.now, roll.before, roll.up, frame / 20.0, ink);
        }
        EXPECT_EQ(ShapedText::shapings() - before, roll.shaped);

        // At rest, the count is drawn as drawText draws each character
        // centred in its cell.
        {
            QImage kept = blank();
            {
                QPainter painter(&kept);
                painter.setFont(font);
                RollingNumber::paintRoll(painter, box, roll.now, roll.before, roll.up, 1.0, ink);
            }
            QImage plain = blank();
            {
                QPainter painter(&plain);
                painter.setFont(font);
                painter.setPen(ink);
                const QFontMetricsF metrics(font);
                qreal x = box.left();
                for (const QChar character : roll.now) {
                    const qreal w = metrics.horizontalAdvance(character);
                    painter.drawText(QRectF(x, box.top(), w, box.height()), Qt::AlignCenter, QString(character));
                    x += w;
                }
            }
            EXPECT_EQ(kept, plain);
        }
    }
}

// Counts that change in the same refresh (a tab's count and the same count
// in a headline, in fonts of different sizes) roll in the same frames: as
// many as the count whose digits travel furthest draws alone, not the frames
// of both. Without motion each is drawn once, in one frame.
TEST(RollingNumberTest, CountsThatChangeTogetherRollInTheSameFrames)
{
    for (const bool motion : {true, false}) {
        SCOPED_TRACE(motion ? "motion on" : "motion off");
        Theme::instance().setReduceMotion(!motion);
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        auto* small = new RollingNumber(1);
        auto* large = new RollingNumber(1);
        QFont font;
        font.setPixelSize(12);
        small->setFont(font);
        font.setPixelSize(15);
        large->setFont(font);
        row->addWidget(small);
        row->addWidget(large);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
        QTest::qWait(100);
        // Every frame repaints the window under the counts' clear cells.
        auto framesOf = [&](const std::function<void()>& change) {
            pomarel::test::PaintCounter paints(&window);
            change();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !small->isRolling() && !large->isRolling(); }, 10000));
            QTest::qWait(100);
            return paints.paintsOf(&window);
        };
        const int alone = framesOf([&] { large->setValue(large->value() + 1); });
        const int together = framesOf([&] {
            small->setValue(small->value() + 1);
            large->setValue(large->value() + 1);
        });
        EXPECT_GE(alone, 1);
        // Late timers on a busy machine split some steps in two: a third
        // more frames is still far from the two rolls' frames added up.
        EXPECT_LE(together, motion ? alone + alone / 3 + 1 : 1);
    }
    Theme::instance().setReduceMotion(true);
}
