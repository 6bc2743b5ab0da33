/*
 * Checks how a budget, the day's spend and an hourly pace become an amount text, a tint and a
 * run-out forecast, and how a view lays these out in one bar per budget. The first test passes
 * plain values straight to the calculation, with no widget involved. The second goes the whole
 * way: a usage snapshot and a list of budgets go into the view, and the results are read back from
 * its bars.
 */
#include "Support/UiKitRender.h"
#include "Support/ViewTestEnvironment.h"
#include "UI/agents/BudgetBar.h"
#include "UI/agents/BudgetSummaryView.h"
#include "UI/kit/MeterBar.h"
#include "UI/kit/ThemeLabel.h"

#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pomarel;
using namespace pomarel::test;

namespace {

// An absent limit means the budget has none of that kind. The fixed project name must match the
// usage keys and recent entries below, or the view would find no spend for it.
Budget budget(std::optional<double> cost, std::optional<qint64> tokens = std::nullopt, bool pause = false)
{
    return Budget {QStringLiteral("web-app"), cost, tokens, pause};
}

TEST(BudgetBarFigures, AmountMeterAndRunOutAcrossPaceLimitAndUse)
{
    using T = BudgetBarFigures::Tint;
    // The fifth figure of the spend is its cost in dollars, and the pace is in dollars per hour.
    // Where no forecast is expected, the urgent flag is not compared.
    struct Case {
        const char* what;
        Budget budget;
        TokenUsage spent;
        double pace;
        T tint;
        QString amount;
        std::optional<QString> forecast;
        bool urgent;
    };
    // The forecast is the money left divided by the pace: $10 less $9 at $2/h gives 30 minutes.
    // With both limits set, the fuller one picks the tint (900 of 1000 tokens is 90 %, so orange),
    // while the amount and forecast stay with the cost: $9 left at $1/h is 9 hours.
    const QList<Case> cases {
        {"nearly out", budget(10), {0, 0, 0, 0, 9}, 2, T::orange, "$9.00 / $10.00", "out in ~30m", true},
        {"half used", budget(10), {0, 0, 0, 0, 5}, 2, T::muted, "$5.00 / $10.00", "out in ~2h 30m", false},
        {"nothing today", budget(10), {}, 0, T::muted, "$0.00 / $10.00", std::nullopt, false},
        {"exactly 80 %", budget(10), {0, 0, 0, 0, 8}, 0, T::orange, "$8.00 / $10.00", std::nullopt, false},
        {"reached", budget(150), {0, 0, 0, 0, 150}, 4, T::red, "$150 / $150", std::nullopt, false},
        {"passed", budget(10), {0, 0, 0, 0, 12}, 4, T::red, "$12.00 / $10.00", std::nullopt, false},
        {"tokens only", budget(std::nullopt, 5'000'000), {1'000'000, 200'000, 0, 0, 3}, 9, T::muted, "1.2M / 5.0M", std::nullopt, false},
        {"both limits: tokens ahead", budget(10, 1000), {900, 0, 0, 0, 1}, 1, T::orange, "$1.00 / $10.00", "out in ~9h 0m", false},
        {"neither limit", budget(std::nullopt), {10, 0, 0, 0, 1}, 1, T::muted, "10 / 0", std::nullopt, false},
        {"a cost limit of 0 is none", budget(0, 100), {10, 0, 0, 0, 1}, 1, T::muted, "10 / 100", std::nullopt, false},
        {"a pace too slow to say", budget(10), {0, 0, 0, 0, 1}, 1e-300, T::muted, "$1.00 / $10.00", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const BudgetBarFigures f = BudgetBarFigures::of(c.budget, c.spent, c.pace);
        EXPECT_EQ(f.tint, c.tint) << c.what;
        EXPECT_EQ(f.amount, c.amount) << c.what;
        EXPECT_EQ(f.forecast.has_value(), c.forecast.has_value()) << c.what;
        // A mismatch in presence has already been reported above without ending the test, so an
        // empty optional must not be dereferenced here.
        if (f.forecast && c.forecast) {
            EXPECT_EQ(f.forecast->text, *c.forecast) << c.what;
            EXPECT_EQ(f.forecast->urgent, c.urgent) << c.what;
        }
    }
    EXPECT_EQ(BudgetBarFigures::of(budget(10), {0, 0, 0, 0, 9}, 2).forecast->pace, "At $2.00/h, the pace of the last 30 minutes");
}

TEST(BudgetSummaryView, OneRowPerBudgetWithItsProjectsUseAndPace)
{
    fixViewEnvironment(true);
    // Taken once, so that the ages of the recent entries are exact against the time given to the
    // view.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    UsageSnapshot usage;
    usage.byKey.insert({"web-app", "claude", "opus"}, {0, 0, 0, 0, 9});
    // $0.50 in the last 30 minutes is a pace of $1/h; $0.50 more an hour ago does not count.
    usage.claudeRecent = {{now.addSecs(-600), "web-app", 0.5}, {now.addSecs(-3600), "web-app", 0.5}};
    QWidget* sheet = makeSheet(ColorScheme::light);
    auto* layout = new QVBoxLayout(sheet);
    auto* view = new BudgetSummaryView;
    layout->addWidget(view);
    view->update({budget(10, std::nullopt, true), Budget {"api", 5, std::nullopt, false}}, usage, now);
    ASSERT_EQ(view->bars().size(), 2);
    const BudgetBar* web = view->bars()[0];
    EXPECT_TRUE(web->showsPauseMark());
    ASSERT_TRUE(web->forecastLabel());
    EXPECT_EQ(web->forecastLabel()->text(), "out in ~1h 0m");
    // An hour left is not urgent, so the forecast stays muted even though 90 % used turns the bar
    // orange.
    EXPECT_EQ(web->forecastLabel()->color(), Palette::muted);
    EXPECT_EQ(web->figures().tint, BudgetBarFigures::Tint::orange);
    EXPECT_EQ(view->bars()[1]->figures().amount, "$0.00 / $5.00");
    EXPECT_FALSE(view->bars()[1]->showsPauseMark());
    EXPECT_TRUE(web->accessibleName().startsWith("web-app, $9.00 / $10.00"));
    sheet->resize(360, 60);
    saveToGallery(renderWidget(sheet, 2), QStringLiteral("budget-summary-light"));
    // An update replaces the earlier rows, so an empty list must leave none behind.
    view->update({}, usage, now);
    EXPECT_TRUE(view->bars().isEmpty());
    // The layout and the view are children of the sheet and go with it.
    delete sheet;
}

} // namespace
