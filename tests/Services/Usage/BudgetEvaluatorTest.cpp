/*
 * Checks how spending is held against budgets and when an alert goes out. Budget::fraction() turns
 * usage into the used share of a limit, and BudgetEvaluator::evaluate() turns shares into events.
 * The BudgetAlertLog passed to each call is changed by it and carries the memory from one call to
 * the next, so the steps within a test depend on their order.
 */
#include "Services/Usage/BudgetEvaluator.h"

#include <gtest/gtest.h>

namespace pomarel {
namespace {

using Level = BudgetEvent::Level;

// Usage that costs money but counts no tokens, so only a dollar limit can react to it.
TokenUsage cost(double dollars)
{
    TokenUsage usage;
    usage.cost = dollars;
    return usage;
}

TEST(BudgetEvaluatorTest, FractionTakesTheLargerUsableLimit)
{
    struct Case {
        Budget budget;
        TokenUsage usage;
        std::optional<double> expected;
    };
    // 400 + 300 + 100 + 100 = 900 tokens, at a cost of 5 dollars.
    const TokenUsage tokens900 {400, 300, 100, 100, 5};
    // In the second case the dollars give 5 / 10 = 0.5 and the tokens 900 / 1,000 = 0.9, and the
    // larger wins. A limit that is absent, zero or negative is not usable, and with none left
    // there is no fraction at all. That differs from the last case, where a usable limit with
    // nothing spent gives 0.
    const Case cases[] = {
        {{"p", 10.0, std::nullopt, false}, cost(8), 0.8},
        {{"p", 10.0, 1000, false}, tokens900, 0.9},
        {{"p", 0.0, std::nullopt, false}, cost(8), std::nullopt},
        {{"p", -1.0, 0, false}, cost(8), std::nullopt},
        {{"p", std::nullopt, 0, false}, tokens900, std::nullopt},
        {{"p", std::nullopt, std::nullopt, false}, tokens900, std::nullopt},
        {{"p", 10.0, std::nullopt, false}, TokenUsage {}, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.budget.fraction(c.usage), c.expected);
}

TEST(BudgetEvaluatorTest, EachLevelOncePerProjectAndDay)
{
    const QList<Budget> budgets {{"web", 10.0, std::nullopt, false}};
    BudgetAlertLog log;
    // 7.9 of 10 dollars is 0.79, just below the warning at 0.8. The next step lands exactly on
    // 0.8, which already counts.
    QHash<QString, TokenUsage> usage {{"web", cost(7.9)}};
    EXPECT_TRUE(BudgetEvaluator::evaluate(usage, budgets, log, "2025-03-07").isEmpty());
    usage["web"] = cost(8);
    EXPECT_EQ(BudgetEvaluator::evaluate(usage, budgets, log, "2025-03-07"),
        (QList<BudgetEvent> {{"web", Level::warning, 0.8}}));
    usage["web"] = cost(9);
    EXPECT_TRUE(BudgetEvaluator::evaluate(usage, budgets, log, "2025-03-07").isEmpty());
    usage["web"] = cost(12.34);
    const QList<BudgetEvent> reached = BudgetEvaluator::evaluate(usage, budgets, log, "2025-03-07");
    ASSERT_EQ(reached.size(), 1);
    EXPECT_EQ(reached[0].level, Level::reached);
    EXPECT_DOUBLE_EQ(reached[0].fraction, 1.234);
    EXPECT_TRUE(BudgetEvaluator::evaluate(usage, budgets, log, "2025-03-07").isEmpty());
    // A key is the project and the level in percent. The dollar amount is not part of it, which is
    // why the rise from 8 to 9 sent nothing.
    EXPECT_EQ(log.sent, (QSet<QString> {"web|80", "web|100"}));
    // A new day empties the log.
    usage["web"] = cost(8.5);
    EXPECT_EQ(BudgetEvaluator::evaluate(usage, budgets, log, "2025-03-08").size(), 1);
    EXPECT_EQ(log.day, "2025-03-08");
    EXPECT_EQ(log.sent, (QSet<QString> {"web|80"}));
}

TEST(BudgetEvaluatorTest, JumpPastTheLimitSkipsTheWarningAndBudgetsShareKeys)
{
    const QList<Budget> budgets {{"web", 10.0, std::nullopt, false}, {"web", std::nullopt, 100, true}};
    BudgetAlertLog log;
    // 85 tokens of 100 are 0.85, a warning, while 20 dollars of 10 are 2.0, past the limit. Both
    // budgets are for the same project, so only the higher level is sent.
    QHash<QString, TokenUsage> usage {{"web", TokenUsage {85, 0, 0, 0, 20}}};
    const QList<BudgetEvent> events = BudgetEvaluator::evaluate(usage, budgets, log, "d");
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].level, Level::reached);
    usage["web"].cost = 0; // only the token budget counts now: 0.85
    // What the first call left in the log for this project covers the warning too, although
    // another budget gives rise to it now.
    EXPECT_TRUE(BudgetEvaluator::evaluate(usage, budgets, log, "d").isEmpty());
    // A restart keeps the log: nothing is sent twice.
    BudgetAlertLog restored = *BudgetAlertLog::fromJson(log.toJson());
    EXPECT_TRUE(BudgetEvaluator::evaluate(usage, budgets, restored, "d").isEmpty());
}

} // namespace
} // namespace pomarel
