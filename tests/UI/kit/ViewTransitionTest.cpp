#include "UI/kit/ViewTransition.h"

#include "Support/PaintCounter.h"
#include "UI/kit/Theme.h"

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace pomarel;
using pomarel::test::PaintCounter;

namespace {

// A view with something to draw, and a child inside it.
class Swatch : public QWidget {
public:
    Swatch(QColor color, QWidget* parent)
        : QWidget(parent)
        , m_color(color)
    { }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_color); }

private:
    QColor m_color;
};

// Slow enough that even a busy machine draws many frames of it.
const Motion slowFade {Motion::Kind::easeInOut, 0, 0, 0, 1.5};

class ViewTransitionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(240, 120);
        row = new Swatch(Qt::darkBlue, &window);
        row->setGeometry(10, 10, 200, 40);
        child = new Swatch(Qt::yellow, row);
        child->setGeometry(4, 4, 60, 20);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(50);
    }
    void TearDown() override { Theme::instance().setReduceMotion(true); }

    // Runs `start` and waits for the transition of `row` to end.
    void runToEnd(const std::function<void(ViewTransition*)>& start)
    {
        ViewTransition* transition = ViewTransition::of(row);
        start(transition);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !transition->isRunning(); }, 20000));
        QTest::qWait(100);
    }

    QWidget window;
    Swatch* row = nullptr;
    Swatch* child = nullptr;
};

} // namespace

// A fade draws the view (and what it holds) once and fades that drawing over
// its frames; at rest the view draws directly again. Without motion it ends
// at once, drawn directly.
TEST_F(ViewTransitionTest, AFadeDrawsTheViewOnceAndFadesThatDrawing)
{
    for (const bool motion : {true, false}) {
        SCOPED_TRACE(motion ? "motion on" : "motion off");
        Theme::instance().setReduceMotion(!motion);
        PaintCounter paints(&window);
        bool finished = false;
        runToEnd([&](ViewTransition* transition) {
            transition->run({0, {}, 1}, {}, slowFade, [&] { finished = true; });
        });
        EXPECT_TRUE(finished);
        EXPECT_EQ(row->graphicsEffect(), nullptr);
        EXPECT_TRUE(ViewTransition::of(row)->look().isPlain());
        // The window shows each frame; the view and its child are drawn
        // for the fade and once more at rest.
        if (motion) {
            EXPECT_GE(paints.paintsOf(&window), 5);
        }
        EXPECT_GE(paints.paintsOf(child), 1);
        EXPECT_LE(paints.paintsOf(row), 2) << "over " << paints.paintsOf(&window) << " frames";
        EXPECT_LE(paints.paintsOf(child), 2) << "over " << paints.paintsOf(&window) << " frames";
    }
}

// A view laid out anew while it fades (its size changed) is drawn anew at
// its new size; a new transition draws it anew too.
TEST_F(ViewTransitionTest, AViewResizedOrFadedAgainIsDrawnAnew)
{
    Theme::instance().setReduceMotion(false);
    PaintCounter paints(&window);
    ViewTransition* transition = ViewTransition::of(row);
    transition->run({0, {}, 1}, {}, slowFade);
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.paintsOf(row) >= 1; }, 10000));
    const int drawn = paints.paintsOf(row);
    row->resize(180, 40);
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.paintsOf(row) > drawn; }, 10000));
    EXPECT_TRUE(transition->isRunning());

    // Taken over by a fade back out: drawn once more for it.
    const int before = paints.paintsOf(row);
    transition->runTo({0, {}, 1}, slowFade);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !transition->isRunning(); }, 20000));
    QTest::qWait(100);
    EXPECT_EQ(paints.paintsOf(row), before + 1);
    transition->jumpTo({});
}

// A step too small to see draws no frame: a fade between two opacities that
// round alike draws its start and its end, not a frame for every tick.
TEST_F(ViewTransitionTest, StepsTooSmallToSeeDrawNoFrame)
{
    Theme::instance().setReduceMotion(false);
    ViewTransition* transition = ViewTransition::of(row);
    transition->jumpTo({0.5, {}, 1});
    QTest::qWait(100);
    PaintCounter paints(&window);
    runToEnd([](ViewTransition* t) { t->run({0.5, {}, 1}, {0.51, {}, 1}, slowFade); });
    EXPECT_GE(paints.paintsOf(&window), 1);
    EXPECT_LE(paints.paintsOf(&window), 4);
    EXPECT_EQ(transition->look().opacity, 0.51);

    // Moving it by a few pixels draws a frame or two per half pixel, not
    // one per tick.
    paints.reset();
    runToEnd([](ViewTransition* t) { t->run({1, QPointF(0, 2), 1}, {}, slowFade); });
    EXPECT_GE(paints.paintsOf(&window), 2);
    EXPECT_LE(paints.paintsOf(&window), 12);
    EXPECT_EQ(row->graphicsEffect(), nullptr);
}
