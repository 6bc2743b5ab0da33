/*
 * Checks the texts of the history view: the header line with its emphasised pieces, the axis and
 * value formats, and the summary sentence. All of it works on plain numbers and strings, with no
 * records or model involved. Values that can't be shown, such as NaN or amounts beyond the integer
 * range, have to end in a dash, a zero or an omitted piece.
 */
#include "Model/HistoryChartReading.h"
#include "Model/HistoryFormat.h"
#include "Model/HistoryTotals.h"

#include <gtest/gtest.h>
#include <limits>

namespace pomarel {
namespace {

using E = HistoryTotals::Emphasis;

TEST(HistoryTotalsTest, HeaderTextAndItsPieces)
{
    struct Case {
        HistoryTotals totals;
        QString text;
        // Left empty where just the text matters; the piece-by-piece comparison is then skipped.
        QList<HistoryTotals::Part> parts;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Waited time appears from one full minute: 59 seconds are left out, 60 give "waited 1m".
    // Cents are dropped by the value before rounding, so 99.999 still prints as "$100.00", while
    // 100 prints as "$100".
    const QList<Case> cases {
        {{0.85, 640, 59}, "$0.85 · 640 tokens", {{"$0.85", E::figure}, {" · ", E::plain}, {"640", E::figure}, {" tokens", E::plain}}},
        {{12.4, 1'200'000, 3900}, "$12.40 · 1.2M tokens · waited 1h 5m",
            {{"$12.40", E::figure}, {" · ", E::plain}, {"1.2M", E::figure}, {" tokens · ", E::plain}, {"waited 1h 5m", E::waiting}}},
        {{99.999, 0, 60}, "$100.00 · 0 tokens · waited 1m", {}},
        {{100, 0, 0}, "$100 · 0 tokens", {}},
        // A damaged file's waited time is left out rather than shown wrong.
        {{1, 0, inf}, "$1.00 · 0 tokens", {}},
        {{1, 0, std::nan("")}, "$1.00 · 0 tokens", {}},
        {{1, 0, 1e300}, "$1.00 · 0 tokens", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.totals.text(), c.text);
        if (!c.parts.isEmpty()) {
            EXPECT_EQ(c.totals.parts(), c.parts) << c.text.toStdString();
        }
        QString joined;
        for (const auto& p : c.totals.parts())
            joined += p.text;
        // Holds for every row: the pieces joined together must give exactly the plain text, so the
        // two can't drift apart.
        EXPECT_EQ(joined, c.text);
    }
}

TEST(HistoryTotalsTest, AxisAndValueTexts)
{
    const double nan = std::nan("");
    // Axis formats keep detail that value formats round away: 1500 tokens is "1.5K" on the axis
    // and "2K" as a value. 0.9999 hours is 59.994 minutes; being under an hour it stays in minutes
    // and rounds to "60m". A value that rounds to zero, like -0.001, loses its minus sign.
    const QList<std::pair<QString, QString>> cases {
        {HistoryFormat::axisDollars(0), "$0"},
        {HistoryFormat::axisDollars(1500), "$1500"},
        {HistoryFormat::axisDollars(2.5), "$2.50"},
        {HistoryFormat::axisHours(0), "0"},
        {HistoryFormat::axisHours(nan), "0"},
        {HistoryFormat::axisHours(0.25), "15m"},
        {HistoryFormat::axisHours(0.9999), "60m"},
        {HistoryFormat::axisHours(1), "1h"},
        {HistoryFormat::axisHours(1.5), "1.5h"},
        {HistoryFormat::axisHours(2.25), "2.25h"},
        {HistoryFormat::axisHours(10), "10h"},
        {HistoryFormat::axisTokens(0), "0"},
        {HistoryFormat::axisTokens(1500), "1.5K"},
        {HistoryFormat::axisTokens(1234), "1.23K"},
        {HistoryFormat::axisTokens(2000), "2K"},
        {HistoryFormat::axisTokens(2'000'000), "2M"},
        {HistoryFormat::axisTokens(3'210'000'000), "3.21B"},
        {HistoryFormat::dollars(99.994), "$99.99"},
        {HistoryFormat::dollars(100), "$100"},
        {HistoryFormat::dollars(150.6), "$151"},
        {HistoryFormat::dollars(nan), "—"},
        {HistoryFormat::tokens(999), "999"},
        {HistoryFormat::tokens(1500), "2K"},
        {HistoryFormat::tokens(2'500'000), "2.5M"},
        {HistoryFormat::tokens(12'345'678), "12M"},
        {HistoryFormat::tokens(3'210'000'000), "3.21B"},
        {HistoryFormat::tokens(1e30), "—"},
        {HistoryFormat::duration(3900.9), "1h 5m"},
        {HistoryFormat::duration(nan), "—"},
        {HistoryFormat::trimmed(-0.001), "0"},
    };
    for (const auto& [got, want] : cases)
        EXPECT_EQ(got, want);
}

TEST(HistoryTotalsTest, SummaryHasOnlyThePiecesGiven)
{
    // Each missing optional removes its whole sentence, so no empty label is left behind.
    EXPECT_EQ(HistoryChartReading::summaryText(HistoryRange::month, "$3.00", std::nullopt, std::nullopt),
        "30 days. Total $3.00.");
    EXPECT_EQ(HistoryChartReading::summaryText(HistoryRange::week, "$3.00", std::pair<QString, QString> {"$2.00", "Mon, Jan 5"},
                  std::pair<QString, QString> {"web", "$2.50"}),
        "7 days. Total $3.00. Highest day $2.00 on Mon, Jan 5. Largest: web, $2.50.");
}

} // namespace
} // namespace pomarel
