// Renders the cost, tokens and waits charts in their cards over 7, 30 and 90
// days, light and dark, at 2×, to PNG files under the build folder
// (gallery/), and samples the bar colours and today's tint.
#include "Support/HistoryRecords.h"
#include "Support/UiKitRender.h"
#include "Support/ViewTestEnvironment.h"
#include "UI/history/ChartColors.h"
#include "UI/history/HistoryBarChart.h"
#include "UI/history/HistoryChartCard.h"
#include "UI/history/HistoryHoverState.h"
#include "UI/history/HistoryTooltip.h"

#include <QApplication>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// The test unpacks this by position, so the order of the two fields matters.
struct Param {
    ColorScheme scheme;
    HistoryRange range;
};

class HistoryGallery : public ::testing::TestWithParam<Param> {
protected:
    // Reduced motion is on for every case, as the images are taken right after the changes they
    // show.
    void SetUp() override { fixViewEnvironment(true); }
};

// Blends a translucent colour over an opaque one, channel by channel, and returns an opaque
// result. Black at alpha 0.1 over white gives 0.9 in each channel.
QColor over(const QColor& top, const QColor& bottom)
{
    const qreal a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a), top.greenF() * a + bottom.greenF() * (1 - a),
        top.blueF() * a + bottom.blueF() * (1 - a));
}

TEST_P(HistoryGallery, ChartsInTheirCards)
{
    const auto [scheme, range] = GetParam();
    const Calendar calendar = Calendar::current();
    const QDateTime now = calendar.startOfDay(QDate(2026, 1, 5)).addSecs(15 * 3600);
    const HistoryModel model = HistoryModel::build(
        historyRecords(now, calendar, HistoryRanges::days(range), 8, 4, {3}), range, now, "Other", calendar);
    const auto scenes = HistoryChartScene::scenes(model, calendar);
    // The waits scene is optional and is dereferenced in the loop below; checking here also stops
    // the test before any widget exists.
    ASSERT_TRUE(scenes.waits);

    QWidget* sheet = makeSheet(scheme);
    auto* hover = new HistoryHoverState(std::nullopt, sheet);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    QList<HistoryBarChart*> charts;
    // The order matters: the cost chart comes first and is picked out as charts[0] further down.
    for (const HistoryChartScene* scene : {&scenes.cost, &scenes.tokens, &*scenes.waits}) {
        auto* chart = new HistoryBarChart(*scene, hover);
        charts.append(chart);
        column->addWidget(new HistoryChartCard(scene->title, scene->total, scene->legend, chart));
    }
    sheet->resize(680, 700);
    sheet->show();
    QApplication::processEvents();

    HistoryBarChart* cost = charts[0];
    const HistoryPlot p = cost->plot();
    // Hover a day a little before the middle: the card stands on its right.
    const QDateTime hovered = calendar.addingDays(model.today, -(HistoryRanges::days(range) * 2 / 3));
    // The hovered day is 4, 20 or 60 days back for 7, 30 or 90 days; the division is in whole
    // numbers, so 14 / 3 gives 4.
    const qreal mid = p.frame.left() + (*p.x(hovered) + *p.x(calendar.addingDays(hovered, 1))) / 2;
    cost->follow(QPointF(mid, p.frame.center().y()));
    ASSERT_TRUE(cost->card());
    // Both points are mapped to the sheet, since they start out in the coordinates of different
    // widgets.
    EXPECT_GT(cost->card()->mapTo(sheet, cost->card()->cardRect().topLeft().toPoint()).x(),
        cost->mapTo(sheet, QPoint(int(mid), 0)).x());

    const QString name = QStringLiteral("history-%1-%2").arg(schemeName(scheme)).arg(HistoryRanges::days(range));
    saveToGallery(renderWidget(sheet, 2), name);
    // A point outside the plot clears the hover, so neither the card nor the hover band covers the
    // pixels sampled next.
    cost->follow(QPointF(-10, -10));
    // Rendered at scale 1, unlike the saved image, so that sheet coordinates can be used directly
    // as pixel positions.
    const QImage img = renderWidget(sheet, 1);
    auto c = [&](const DynamicColor& d) { return d.resolve(scheme); };
    auto sample = [&](QWidget* w, QPointF at) {
        const QPoint q = w->mapTo(sheet, at.toPoint());
        return pixelAt(img, q.x(), q.y());
    };

    // A bar of the largest project, in its middle, is drawn in the first tone.
    const auto bar = std::find_if(scenes.cost.bars.cbegin(), scenes.cost.bars.cend(),
        [&](const HistoryBar& b) { return b.slice == 0 && p.y(b.start) - p.y(b.end) > 6; });
    // The search wants a piece of the first slice more than 6 high, so that its middle is well
    // away from its edges.
    ASSERT_NE(bar, scenes.cost.bars.cend());
    const qreal bx = p.frame.left() + (*p.x(bar->day) + *p.x(calendar.addingDays(bar->day, 1))) / 2;
    // Unlike x(), y() already includes the frame's offset, so only the horizontal position needs
    // the left edge added.
    const QColor barPixel = sample(cost, QPointF(bx, p.y((bar->start + bar->end) / 2)));
    EXPECT_TRUE(near(barPixel, c(ChartPalette::tones[0]), 3)) << describe(barPixel).toStdString();

    // Today's column, above today's bar: the selection tint over the card.
    const double todayTop = scenes.cost.series.dayTotals.value(model.today, 0);
    const qreal tx = p.frame.left() + (*p.x(model.today) + *p.x(calendar.addingDays(model.today, 1))) / 2;
    // Halfway between the plot's top and the top of today's bar, where only the tint lies over the
    // card. Without entries today the total falls back to 0 and the point lies halfway up the
    // plot.
    const qreal ty = (p.frame.top() + p.y(todayTop)) / 2;
    // Makes sure there is some room above the bar; otherwise the sample would hit the bar itself.
    ASSERT_LT(p.frame.top() + 2, p.y(todayTop));
    const QColor tinted = sample(cost, QPointF(tx, ty));
    // The tint is compared after blending, because the rendered pixel already contains the card
    // beneath it.
    EXPECT_TRUE(near(tinted, over(c(Palette::selection), c(Palette::card)), 2)) << describe(tinted).toStdString();
    // The day before today, at the same height: the bare card.
    const qreal yx = p.frame.left() + (*p.x(calendar.addingDays(model.today, -1)) + *p.x(model.today)) / 2;
    const QColor bare = sample(cost, QPointF(yx, p.frame.top() + 1));
    EXPECT_TRUE(near(bare, c(Palette::card), 2) || near(bare, c(Palette::raised), 2)) << describe(bare).toStdString();
    delete sheet;
}

INSTANTIATE_TEST_SUITE_P(Ranges, HistoryGallery,
    ::testing::Values(Param {ColorScheme::light, HistoryRange::week}, Param {ColorScheme::dark, HistoryRange::week},
        Param {ColorScheme::light, HistoryRange::month}, Param {ColorScheme::dark, HistoryRange::month},
        Param {ColorScheme::light, HistoryRange::quarter}, Param {ColorScheme::dark, HistoryRange::quarter}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores here, so the scheme and the day
        // count are joined without the dash used in the image's name. Together they keep the six
        // names distinct.
        return std::string(schemeName(info.param.scheme)) + std::to_string(HistoryRanges::days(info.param.range));
    });

} // namespace
