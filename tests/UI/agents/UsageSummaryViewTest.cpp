/*
 * Checks the usage summary from the inside out: number formatting, a single limit gauge, the whole
 * summary view, the Today section in the Agents tab, and finally the full panel rendered to
 * images. Snapshots built by usage() go straight into a view, or through the monitor's setUsage,
 * after which events are processed before the tab is inspected. The fixture forces the light
 * scheme on the shared Theme and releases it after each test.
 */
#include "UI/agents/UsageSummaryView.h"

#include "Support/FullPanelFixture.h"
#include "Support/UiKitRender.h"
#include "UI/agents/AgentRowView.h"
#include "UI/agents/AgentsTab.h"
#include "UI/agents/BudgetSummaryView.h"
#include "UI/agents/TodaySection.h"
#include "UI/kit/MeterBar.h"
#include "UI/kit/SectionLabel.h"
#include "UI/kit/ThemeLabel.h"
#include "UI/panel/PanelFooter.h"
#include "Shared/ShortTime.h"

#include <QApplication>
#include <QLocale>
#include <QScopeGuard>
#include <gtest/gtest.h>
#include <limits>

using namespace pomarel;
using namespace pomarel::test;

namespace {

using Forecast = QuotaForecaster::LimitForecast;
// NaN fails every ordered comparison, so a check such as "less than 0" does not catch it; the
// cases below pin how it is displayed.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Takes the used share in percent and the window's length in minutes. Without a reset time the
// gauge's tooltip has no reset line.
CodexLimits::Window window(double used, int minutes, std::optional<QDateTime> resetsAt = std::nullopt)
{
    return {used, minutes, resetsAt};
}

// A day's usage: Claude tokens and cost, Codex tokens, and what was spent in
// the last half hour.
UsageSnapshot usage(qint64 claudeTokens, double cost, qint64 codexTokens, double spentLastHalfHour = 0)
{
    UsageSnapshot snapshot;
    // The day is a fixed label, whereas the recent entry below is stamped from the real clock.
    snapshot.day = QStringLiteral("2026-03-04");
    snapshot.claudeTotal.input = claudeTokens;
    snapshot.claudeTotal.cost = cost;
    snapshot.codexTokens = codexTokens;
    // Only a positive amount adds an entry; 0 and NaN both fail the comparison and leave
    // claudeRecent empty. The entry is dated ten minutes back, well inside the half hour that the
    // rate covers.
    if (spentLastHalfHour > 0)
        snapshot.claudeRecent.append(
            {QDateTime::currentDateTime().addSecs(-600), QStringLiteral("api"), spentLastHalfHour});
    return snapshot;
}

class UsageSummaryViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Theme is one shared instance, so this must be set before a test builds its widgets.
        Theme::instance().setReduceMotion(true);
        Theme::instance().setUserScheme(ColorScheme::light);
    }
    // Dropping the forced scheme matters most after the gallery test, which ends in dark; later
    // tests would otherwise inherit it.
    void TearDown() override { Theme::instance().setUserScheme(std::nullopt); }
};

} // namespace

TEST_F(UsageSummaryViewTest, NamesAmountsPercentsAndForecastsReadAsTheyShould)
{
    // Whole hours are named in hours (300 minutes is 5h, 1440 is 24h), except 10080, which is
    // seven days and reads as a week. 90 is not a whole number of hours and stays in minutes,
    // while 0 counts as whole and gives 0h.
    EXPECT_EQ(UsageSummaryView::windowName(window(0, 300)), QStringLiteral("Codex 5h"));
    EXPECT_EQ(UsageSummaryView::windowName(window(0, 10080)), QStringLiteral("Codex week"));
    EXPECT_EQ(UsageSummaryView::windowName(window(0, 1440)), QStringLiteral("Codex 24h"));
    EXPECT_EQ(UsageSummaryView::windowName(window(0, 90)), QStringLiteral("Codex 90m"));
    EXPECT_EQ(UsageSummaryView::windowName(window(0, 0)), QStringLiteral("Codex 0h"));

    // The cents are dropped by the value before rounding: 99.999 is still below 100, so it keeps
    // two decimals and rounds up to $100.00, while exactly 100 has none.
    EXPECT_EQ(UsageSummaryView::dollars(99.999), QStringLiteral("$100.00"));
    EXPECT_EQ(UsageSummaryView::dollars(100), QStringLiteral("$100"));
    EXPECT_EQ(UsageSummaryView::dollars(3.271), QStringLiteral("$3.27"));
    // Not a number, infinite and negative values give no text at all, so callers have to handle a
    // missing amount.
    EXPECT_EQ(UsageSummaryView::dollars(notANumber), std::nullopt);
    EXPECT_EQ(UsageSummaryView::dollars(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(UsageSummaryView::dollars(-1), std::nullopt);

    struct Case {
        double used;
        std::optional<Forecast> forecast;
        QString percent;
        QString fullIn;
        DynamicColor tint;
    };
    // The percent is cut, not rounded: 79.9 reads 79%, in step with its muted tint, since orange
    // starts at 80. A forecast of less than an hour also turns the gauge orange: 3599 seconds is
    // cut to 59m and is orange, 3600 is not. Values that cannot be shown become a dash without a
    // forecast, yet 1e300 is still above 80 and so stays orange.
    const QList<Case> cases {
        {79.9, std::nullopt, QStringLiteral("79%"), QString(), Palette::muted},
        {80, std::nullopt, QStringLiteral("80%"), QString(), Palette::orange},
        {40, Forecast::limitIn(3599), QStringLiteral("40%"), QStringLiteral("full in ~59m"), Palette::orange},
        {40, Forecast::limitIn(3600), QStringLiteral("40%"), QStringLiteral("full in ~1h 0m"), Palette::muted},
        {40, Forecast::resetsFirst(), QStringLiteral("40%"), QString(), Palette::muted},
        {85, Forecast::resetsFirst(), QStringLiteral("85%"), QString(), Palette::orange},
        {notANumber, Forecast::limitIn(notANumber), QStringLiteral("—"), QString(), Palette::muted},
        {1e300, Forecast::limitIn(-1e300), QStringLiteral("—"), QString(), Palette::orange},
    };
    {
        // A default-constructed QLocale is a copy of the current default, so it must be taken
        // before the change. The guard puts it back when the block ends; the cases below expect
        // their texts under the original locale.
        const QLocale before;
        const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
        QLocale::setDefault(QLocale(QLocale::Vietnamese, QLocale::Vietnam));
        // Vietnamese groups thousands with a dot, and the fraction is cut here too: 1234.9 becomes
        // 1.234.
        EXPECT_EQ(LimitGauge::percentText(1234.9), QStringLiteral("1.234%"));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent.toStdString() + " " + c.fullIn.toStdString());
        LimitGauge gauge({QStringLiteral("Codex 5h"), window(c.used, 300), c.forecast}, true);
        EXPECT_EQ(LimitGauge::percentText(c.used), c.percent);
        EXPECT_EQ(gauge.forecastText(), c.fullIn);
        EXPECT_EQ(gauge.meterTint(), c.tint);
        if (!c.fullIn.isEmpty()) {
            // The forecast label is found by its text among all the gauge's labels. Its colour has
            // to agree with the meter: orange for the 3599 case and not for the 3600 one.
            bool orangeText = false;
            for (ThemeLabel* label : gauge.findChildren<ThemeLabel*>())
                orangeText = orangeText || (label->text() == c.fullIn && label->color() == Palette::orange);
            EXPECT_EQ(orangeText, c.tint == Palette::orange);
        }
    }

    // The tooltip: when it resets, and how the forecast was made.
    const QDateTime resets = QDateTime::currentDateTime().addSecs(7200);
    // Built with the default locale and the same time helper, so the expected text holds whatever
    // the machine's regional settings are.
    const QString resetLine = QStringLiteral("Resets ") + QLocale().toString(resets.date(), QLocale::ShortFormat)
        + u' ' + ShortTime::of(resets);
    // The tooltip joins up to two lines, the reset time first and the forecast second. Each is
    // left out when its input is missing, and with neither the text is empty, without a stray line
    // break.
    EXPECT_EQ(LimitGauge::help(window(40, 300, resets), Forecast::resetsFirst()),
        resetLine + QStringLiteral("\nAt the current pace it resets before it fills up."));
    EXPECT_EQ(LimitGauge::help(window(40, 300), Forecast::limitIn(100)), QStringLiteral("At the pace of the last 30 minutes."));
    EXPECT_EQ(LimitGauge::help(window(40, 300, resets), std::nullopt), resetLine);
    EXPECT_EQ(LimitGauge::help(window(40, 300), std::nullopt), QString());
}

TEST_F(UsageSummaryViewTest, TotalsRateAndGaugesShowWhenTheyApply)
{
    const QDateTime now = QDateTime::currentDateTime();
    {
        // No tokens of either: no totals line.
        UsageSummaryView view(usage(0, 0, 0), true, now);
        EXPECT_EQ(view.totalsText(), QString());
        EXPECT_TRUE(view.gauges().isEmpty());
    }
    {
        // A rate of 0.009 $/h is not shown; 0.01 is.
        UsageSummaryView slow(usage(1500, 3.271, 0, 0.0045), true, now);
        EXPECT_EQ(slow.rateText(), std::nullopt);
        // 1500 tokens round up to 2K, and Codex is left out of the line because it has no tokens.
        EXPECT_EQ(slow.totalsText(), QStringLiteral("Claude 2K · ≈ $3.27"));
        // The rate is the half hour's spend doubled: 0.005 gives 0.01 per hour, the smallest rate
        // shown, while the 0.0045 above gives 0.009.
        UsageSummaryView fast(usage(1500, 3.271, 2400000, 0.005), true, now);
        EXPECT_EQ(fast.rateText(), QStringLiteral("$0.01/h"));
        EXPECT_EQ(fast.totalsText(), QStringLiteral("Claude 2K · ≈ $3.27 $0.01/h  Codex 2.4M"));
        // Forecasts off: no rate.
        UsageSummaryView off(usage(1500, 3.271, 0, 5), false, now);
        // 5 in half an hour is far above the threshold, so only the switched-off forecasts can
        // hide the rate.
        EXPECT_EQ(off.rateText(), std::nullopt);
        // A cost that is not a real amount is left out, the tokens stay.
        UsageSummaryView odd(usage(1500, notANumber, 0, notANumber), true, now);
        EXPECT_EQ(odd.totalsText(), QStringLiteral("Claude 2K"));
    }
    {
        // Limits without windows: no gauges; both windows: side by side where
        // they fit, else stacked.
        UsageSnapshot empty = usage(0, 0, 0);
        // The limits are present but hold neither window. This differs from having no limits:
        // there is nothing to draw a gauge for, yet the Today section still shows.
        empty.codexLimits = CodexLimits {};
        UsageSummaryView none(empty, true, now);
        EXPECT_TRUE(none.gauges().isEmpty());
        EXPECT_TRUE(TodaySection::shows(empty, false, false));

        UsageSnapshot both = usage(0, 0, 1000);
        // 42 is below the orange threshold of 80 and 81 is above it, so the two gauges differ in
        // tint as well as in name.
        both.codexLimits = CodexLimits {window(42, 300), window(81, 10080)};
        UsageSummaryView wide(both, true, now);
        wide.setAttribute(Qt::WA_DontShowOnScreen);
        wide.resize(600, wide.sizeHint().height());
        wide.show();
        // Resizing and showing only take full effect once events have run; the arrangement is read
        // after that.
        QApplication::processEvents();
        EXPECT_TRUE(wide.gaugesSideBySide());
        ASSERT_EQ(wide.gauges().size(), 2);
        EXPECT_EQ(wide.gauges()[0]->spokenText(), QStringLiteral("Codex 5h, 42%"));
        EXPECT_EQ(wide.gauges()[1]->meterTint(), Palette::orange);
        // The same view is narrowed, so this also checks that it rearranges its two gauges and
        // loses neither.
        wide.resize(200, wide.sizeHint().height());
        QApplication::processEvents();
        EXPECT_FALSE(wide.gaugesSideBySide());
        EXPECT_EQ(wide.gauges().size(), 2);
    }
}

TEST_F(UsageSummaryViewTest, TodaySectionShowsWhatItHasAndTakesNoSpaceOtherwise)
{
    // With no tokens and both flags off there is nothing to show; each line after this switches on
    // one reason and shows that it is enough by itself.
    EXPECT_FALSE(TodaySection::shows(usage(0, 0, 0), false, false));
    EXPECT_TRUE(TodaySection::shows(usage(1, 0, 0), false, false));
    EXPECT_TRUE(TodaySection::shows(usage(0, 0, 1), false, false));
    EXPECT_TRUE(TodaySection::shows(usage(0, 0, 0), true, false));
    EXPECT_TRUE(TodaySection::shows(usage(0, 0, 0), false, true));

    AgentsTabFixture f;
    f.show();
    // Early in the day, nothing to say: no section.
    f.monitor->setUsage(std::make_shared<UsageSnapshot>(usage(0, 0, 0)));
    // Events are processed after each change and before the tab is inspected, so that an update
    // the tab has put off is also in place.
    QApplication::processEvents();
    EXPECT_EQ(f.tab->todaySection(), nullptr);
    // No agents and usage known: under the empty state.
    f.monitor->setUsage(std::make_shared<UsageSnapshot>(usage(120000, 4.5, 0)));
    QApplication::processEvents();
    ASSERT_NE(f.tab->todaySection(), nullptr);
    const QList<QWidget*> views = f.tab->listViews();
    // Keeps the next check honest: with the section at index 0, a missing empty state, for which
    // indexOf gives -1, would also equal 0 - 1.
    ASSERT_GE(views.indexOf(f.tab->todaySection()), 1);
    EXPECT_EQ(views.indexOf(f.tab->emptyState()), views.indexOf(f.tab->todaySection()) - 1);
    EXPECT_EQ(f.tab->todaySection()->findChild<SectionLabel*>()->title()->text(), QStringLiteral("TODAY"));
    // Budgets set and no tokens yet: the section shows.
    f.monitor->setUsage(std::make_shared<UsageSnapshot>(usage(0, 0, 0)));
    QApplication::processEvents();
    // The tokens are taken away first, so that the budget alone must bring the section back.
    EXPECT_EQ(f.tab->todaySection(), nullptr);
    Budget budget;
    budget.project = QStringLiteral("api");
    budget.maxCostUSD = 20;
    f.settings->setBudgets({budget});
    QApplication::processEvents();
    ASSERT_NE(f.tab->todaySection(), nullptr);
    // With the budget's bar in it.
    auto* bars = f.tab->todaySection()->findChild<BudgetSummaryView*>();
    ASSERT_NE(bars, nullptr);
    EXPECT_EQ(bars->bars().size(), 1);
}

// The Agents tab as a user sees it late in the day: the lead card with its
// session's cost, the list, the Today block with both Codex gauges, and the
// footer summing the day's waits; in light and in dark.
TEST_F(UsageSummaryViewTest, AgentsTabWithTodayFooterAndSummariesInLightAndDark)
{
    FullPanelFixture f;
    f.show();
    AgentRow lead = AgentsTabFixture::agent(7101, AgentKind::claude, AgentStatus::waiting, QStringLiteral("billing"));
    lead.edit().terminal = TerminalLocator(TerminalLocator::Tmux {QStringLiteral("/tmp/s"), QStringLiteral("%1"), {}});
    lead.edit().waitingFor = QStringLiteral("approve the edit");
    // Ties the row to the entry of the same key in claudeBySession below, from which its cost is
    // read.
    lead.edit().claudeSessionId = QStringLiteral("session-1");
    lead.statusSource = AgentStatusSource::claude;
    lead.childCount = 2;
    AgentRow working = AgentsTabFixture::agent(7102, AgentKind::codex, AgentStatus::working, QStringLiteral("web"));
    working.cpuPercent = 31;
    // Shifting by 20 multiplies by 1024 × 1024, so this is 420 MiB; the unsigned 64-bit literal
    // keeps the shift from overflowing.
    working.memoryBytes = 420ULL << 20;
    AgentRow idle = AgentsTabFixture::agent(7103, AgentKind::gemini, AgentStatus::idle, QStringLiteral("docs"));
    idle.edit().claudeSessionId = QStringLiteral("session-2");
    f.hold({lead, working, idle}, {1260});
    // This is a copy, so the additions count only once it is handed back with setWaits.
    WaitSnapshot waits = f.monitor->waits();
    // In seconds: 2460 and the 1320 below add up to 3780, which the footer shows as 1h 3m.
    waits.today.insert(lead.member(), {lead.label(), 2460});
    waits.today.insert(idle.member(), {idle.label(), 1320});
    f.monitor->setWaits(waits);

    UsageSnapshot today = usage(1840000, 12.4, 2400000, 0.9);
    // The four token numbers add up to 1,003,400, shown as 1.0M in the tooltip; the last value is
    // the cost, shown as $3.27.
    today.claudeBySession.insert(QStringLiteral("session-1"), TokenUsage {120000, 3400, 0, 880000, 3.271});
    today.claudeBySession.insert(QStringLiteral("session-2"), TokenUsage {});
    today.codexLimits = CodexLimits {window(42, 300), window(83, 10080)};
    f.monitor->setUsage(std::make_shared<UsageSnapshot>(today));
    QApplication::processEvents();

    // Rows are looked up by the agent's member identity, not by their place in the list.
    AgentRowView* card = f.tab->rowView(lead.member());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->costText(), QStringLiteral("$3.27"));
    EXPECT_TRUE(card->tooltipText().endsWith(QStringLiteral("\nToday: 1.0M tokens, ≈ $3.27 at API prices")));
    // A session without tokens today has no cost.
    EXPECT_EQ(f.tab->rowView(idle.member())->cost(), std::nullopt);
    ASSERT_NE(f.tab->todaySection(), nullptr);
    EXPECT_EQ(f.message()->text(), QStringLiteral("Waited for you today 1h 3m"));

    // One panel is rendered twice, so the switch of scheme must reach widgets that already exist.
    // The images are saved for viewing and not compared with anything.
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Theme::instance().setUserScheme(scheme);
        QApplication::processEvents();
        saveToGallery(renderWidget(f.panel.get(), 2),
            QStringLiteral("agents-tab-today-%1").arg(scheme == ColorScheme::light ? "light" : "dark"));
    }
}
