/*
 * Checks the history charts as a group: hovering, the placement of the hover card, the wrapping of
 * a legend's items and what assistive technologies read. makeWindow turns generated records into a
 * model, the model into scenes, and the scenes into three charts that share one hover state. A
 * test moves the pointer with follow(), which updates that state, and then looks at every chart
 * for its band or card. Tests that build a window delete its sheet at the end.
 */
#include "Support/HistoryRecords.h"
#include "Support/UiKitRender.h"
#include "Support/ViewTestEnvironment.h"
#include "UI/history/FlowLayout.h"
#include "UI/history/HistoryBarChart.h"
#include "UI/history/HistoryChartCard.h"
#include "UI/history/HistoryHoverState.h"
#include "UI/history/HistoryLegend.h"
#include "UI/history/HistoryTooltip.h"

#include <QAccessible>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// A fixed clock at three in the afternoon of a Monday; the tests below count back from it to reach
// Friday and Saturday.
QDateTime now()
{
    return Calendar::current().startOfDay(QDate(2026, 1, 5)).addSecs(15 * 3600);
}

// Three charts of one window sharing one hover state.
struct Window {
    // Parent of the hover state and, through the layout, of the charts: deleting it frees them
    // all, and the other pointers are dead from then on.
    QWidget* sheet;
    HistoryHoverState* hover;
    HistoryBarChart* cost;
    HistoryBarChart* tokens;
    HistoryBarChart* waits;
};

// Each number in emptyDays is a count of days before today that get no entries. The view
// environment has to be fixed before this is called, since the widgets are built and shown here.
Window makeWindow(HistoryRange range, QList<int> emptyDays = {})
{
    const Calendar calendar = Calendar::current();
    const HistoryModel model = HistoryModel::build(
        historyRecords(now(), calendar, HistoryRanges::days(range), 7, 3, emptyDays), range, now(), "Other", calendar);
    const auto scenes = HistoryChartScene::scenes(model, calendar);
    Window w;
    w.sheet = makeSheet(ColorScheme::light);
    w.hover = new HistoryHoverState(std::nullopt, w.sheet);
    auto* column = new QVBoxLayout(w.sheet);
    w.cost = new HistoryBarChart(scenes.cost, w.hover);
    w.tokens = new HistoryBarChart(scenes.tokens, w.hover);
    // The waits scene is optional, so the generated records have to contain waits.
    w.waits = new HistoryBarChart(*scenes.waits, w.hover);
    for (HistoryBarChart* chart : {w.cost, w.tokens, w.waits}) {
        chart->setFixedHeight(132);
        column->addWidget(chart);
    }
    // The three charts take 3 × 132 = 396 of the height, which leaves 64 for margins and spacing.
    w.sheet->resize(600, 460);
    w.sheet->show();
    // Lets the layout settle, because callers read plot geometry straight away.
    QApplication::processEvents();
    return w;
}

// The middle of a day's column, in the chart's coordinates.
QPointF columnMiddle(const HistoryBarChart* chart, const QDateTime& day, qreal offset = 0.5)
{
    // x() gives a position relative to the plot's frame, hence the added left edge. It is empty
    // for a time it cannot place, so the day must lie within the chart's range. The column ends
    // where the next calendar day starts, which also holds for days that are not 24 hours long.
    const HistoryPlot p = chart->plot();
    const qreal x0 = *p.x(day);
    const qreal x1 = *p.x(Calendar::current().addingDays(day, 1));
    return {p.frame.left() + x0 + (x1 - x0) * offset, p.frame.center().y()};
}

// The parameter is whether motion is reduced; every test of this suite runs both ways and expects
// the same results.
class HistoryCharts : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { fixViewEnvironment(GetParam()); }
};

TEST_P(HistoryCharts, HoverTintsEveryChartAndCardsOnlyTheOneUnderThePointer)
{
    Window w = makeWindow(HistoryRange::week);
    QSignalSpy changes(w.hover, &HistoryHoverState::changed);
    const QDateTime monday = w.cost->scene().today;
    const QDateTime friday = Calendar::current().addingDays(monday, -3);

    // Moving within one column is one change.
    for (const qreal offset : {0.2, 0.5, 0.8})
        w.cost->follow(columnMiddle(w.cost, friday, offset));
    // The three positions give the same chart and day, and an equal value is not announced again.
    EXPECT_EQ(changes.size(), 1);
    ASSERT_TRUE(w.hover->hover());
    EXPECT_EQ(*w.hover->hover(), (HistoryHover {HistoryChartKind::cost, friday}));
    EXPECT_TRUE(w.cost->card());
    EXPECT_FALSE(w.tokens->card());
    EXPECT_FALSE(w.waits->card());

    // Straight into the tokens chart: the card moves; the cost chart's
    // leaving does not clear the new value.
    w.tokens->follow(columnMiddle(w.tokens, monday));
    QEvent leave(QEvent::Leave);
    // Delivered at once and on purpose after the tokens chart has taken over, the order in which a
    // late leave event could wipe the new hover.
    QApplication::sendEvent(w.cost, &leave);
    EXPECT_EQ(changes.size(), 2);
    EXPECT_EQ(w.hover->hover()->chart, HistoryChartKind::tokens);
    EXPECT_FALSE(w.cost->card());
    ASSERT_TRUE(w.tokens->card());
    EXPECT_EQ(w.tokens->card()->content().rows.last().name, w.tokens->scene().tooltip(monday)->rows.last().name);

    // Over the value axis (outside the plot): cleared everywhere.
    w.tokens->follow(QPointF(w.tokens->width() - 5, 40));
    EXPECT_FALSE(w.hover->hover());
    EXPECT_FALSE(w.tokens->card());
    delete w.sheet;
}

TEST_P(HistoryCharts, ADayWithoutEntriesIsTintedButHasNoCard)
{
    Window w = makeWindow(HistoryRange::week, {2});
    // Two days before Monday, the very day that was left without entries above.
    const QDateTime saturday = Calendar::current().addingDays(w.cost->scene().today, -2);
    w.cost->follow(columnMiddle(w.cost, saturday));
    ASSERT_TRUE(w.hover->hover());
    EXPECT_FALSE(w.cost->card());
    // The band shows in the other charts, in Palette::hover over the card colour.
    const QImage image = renderWidget(w.sheet);
    // The pointer is over the cost chart, so the pixel is taken from the tokens chart at the same
    // day, 20 below its top.
    const QPoint in = w.tokens->mapTo(w.sheet, columnMiddle(w.tokens, saturday).toPoint());
    const QColor banded = pixelAt(image, in.x(), w.tokens->mapTo(w.sheet, QPoint(0, 20)).y());
    const QColor panel = Palette::panel.resolve(ColorScheme::light);
    EXPECT_FALSE(near(banded, panel, 1)) << describe(banded).toStdString();
    delete w.sheet;
}

TEST(HistoryTooltipPlacement, BesideTheColumnAndInsideThePlot)
{
    struct Case {
        qreal left, right, x0, x1;
        bool before;
        qreal expected;
    };
    // The card is 204 wide and stands 8 from the column. First case: 180 + 8 = 188. Third: 580 + 8
    // would end at 792, so it is pulled back to 600 - 204 = 396. Fourth: 20 - 8 - 204 is negative,
    // so it stops at the left edge, 10. In the last the two limits conflict, and the left edge
    // wins.
    for (const Case& c : {
             Case {0, 600, 100, 180, true, 188}, // right of the column
             Case {0, 600, 400, 480, false, 400 - 8 - 204}, // left of it
             Case {0, 600, 500, 580, true, 600 - 204}, // pulled back inside at the right
             Case {10, 600, 20, 90, false, 10}, // and at the left
             Case {10, 150, 20, 90, true, 10}, // a plot narrower than the card
         })
        EXPECT_EQ(HistoryTooltip::placement(c.left, c.right, c.x0, c.x1, c.before), c.expected);
    // In a week the first four days take the right side, the last three the left.
    fixViewEnvironment(true);
    Window w = makeWindow(HistoryRange::week);
    const auto& days = w.cost->scene();
    int right = 0;
    // The middle of seven days falls at noon of the fourth, so the starts of days 0 to 3 come
    // before it.
    for (int i = 0; i < 7; ++i) {
        const QDateTime day = Calendar::current().addingDays(days.domain.lower, i);
        right += day < days.domain.middle() ? 1 : 0;
    }
    EXPECT_EQ(right, 4);
    delete w.sheet;
}

TEST(HistoryFlowLayout, ArrangesLinesAsWideAsTheyMayBe)
{
    const QList<QSizeF> three {{100, 14}, {100, 14}, {100, 14}};
    // On one line the items need 3 × 100 + 2 × 12 = 324. At 300 the third wraps to y = 14 + 4 =
    // 18, and the width reported is that of the longer line, 212; at exactly 324 all three still
    // fit.
    auto narrow = FlowLayout::arrange(300, three, 12, 4);
    EXPECT_EQ(narrow.frames[2], QRectF(0, 18, 100, 14));
    EXPECT_EQ(narrow.size, QSizeF(212, 32));
    auto wide = FlowLayout::arrange(324, three, 12, 4);
    EXPECT_EQ(wide.frames[2], QRectF(224, 0, 100, 14));
    EXPECT_EQ(wide.size, QSizeF(324, 14));
    // An item wider than the line gets a line of its own and is cut to 150. It starts at 10 + 4 =
    // 14, and the next line at 14 + 20 + 4 = 38.
    auto oversized = FlowLayout::arrange(150, {{40, 10}, {400, 20}, {30, 12}}, 12, 4);
    EXPECT_EQ(oversized.frames[1], QRectF(0, 14, 150, 20));
    EXPECT_EQ(oversized.frames[2], QRectF(0, 38, 30, 12));
    auto mixed = FlowLayout::arrange(100, {{40, 10}, {40, 20}, {40, 12}}, 12, 4);
    EXPECT_EQ(mixed.frames[2].y(), 24); // below the taller item of the first line
    // An unlimited width never wraps, which gives the natural size.
    auto unbounded = FlowLayout::arrange(std::numeric_limits<qreal>::infinity(), three, 12, 4);
    EXPECT_EQ(unbounded.size, QSizeF(324, 14));
    EXPECT_EQ(FlowLayout::arrange(100, {}, 12, 4).size, QSizeF(0, 0));
}

INSTANTIATE_TEST_SUITE_P(Motion, HistoryCharts, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "ReduceMotion" : "WithMotion"; });

} // namespace

namespace {

TEST(HistoryChartReading, EachBarPieceIsReadAsItsSeriesValueAndDay)
{
    fixViewEnvironment(true);
    Window w = makeWindow(HistoryRange::week);
    QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(w.cost);
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->role(), QAccessible::Chart);
    EXPECT_EQ(chart->text(QAccessible::Name), "Cost per day (API prices)");
    EXPECT_EQ(chart->text(QAccessible::Description), w.cost->scene().reading.summary);
    const auto& bars = w.cost->scene().bars;
    // There is one child for each bar piece, so a day stacked from several series has several
    // children.
    ASSERT_EQ(chart->childCount(), bars.size());
    QAccessibleInterface* first = chart->child(0);
    EXPECT_EQ(first->text(QAccessible::Name), bars[0].seriesName + ", " + bars[0].valueText + ", " + bars[0].dayText);
    // The value repeats the amount and the day but leaves out the series, which only the name
    // carries.
    EXPECT_EQ(first->text(QAccessible::Value), bars[0].valueText + ", " + bars[0].dayText);
    EXPECT_EQ(chart->indexOfChild(first), 0);
    EXPECT_EQ(first->parent(), chart);
    EXPECT_TRUE(first->rect().isValid());
    delete w.sheet;
}

} // namespace
