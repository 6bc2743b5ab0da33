/*
 * Checks the JSON forms of budgets and of the log of sent alerts, along with the JSON coding that
 * parse() uses. Values are written and compared as JSON, and JSON texts are read back. Input with
 * a required field missing or a field of the wrong type must give no value at all, not a partly
 * filled one.
 */
#include "Model/Budget.h"

#include "Model/BudgetAlertLog.h"
#include "Shared/JsonCoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace pomarel {
namespace {

QJsonValue parse(const char* text)
{
    // Text that does not decode becomes Undefined, so it cannot be mistaken for a decoded null.
    return JsonCoding::decode(text).value_or(QJsonValue(QJsonValue::Undefined));
}

TEST(BudgetTest, JsonFormLeavesOutAbsentLimits)
{
    EXPECT_EQ(Budget({"web", std::nullopt, std::nullopt, false}).toJson(),
        (QJsonObject {{"project", "web"}, {"autoPause", false}}));
    EXPECT_EQ(Budget({"web", 2.5, 1000, true}).toJson(),
        (QJsonObject {{"project", "web"}, {"maxCostUSD", 2.5}, {"maxTokens", 1000}, {"autoPause", true}}));
}

TEST(BudgetTest, DecodingChecksEachField)
{
    struct Case {
        const char* json;
        std::optional<Budget> expected;
    };
    // Null counts as absent and a whole number serves as a cost, but a fractional token count, a
    // cost in quotes, or a missing project or autoPause refuses the budget. 9007199254740993 is
    // 2^53 + 1, which a double cannot hold, so a detour through one would change the count.
    const Case cases[] = {
        {R"({"project":"a","autoPause":true})", Budget {"a", std::nullopt, std::nullopt, true}},
        {R"({"project":"a","maxCostUSD":null,"maxTokens":null,"autoPause":false})",
            Budget {"a", std::nullopt, std::nullopt, false}},
        {R"({"project":"a","maxCostUSD":1,"maxTokens":9007199254740993,"autoPause":false})",
            Budget {"a", 1.0, 9007199254740993LL, false}},
        {R"({"project":"a","maxTokens":1.5,"autoPause":false})", std::nullopt},
        {R"({"project":"a","maxCostUSD":"5","autoPause":false})", std::nullopt},
        {R"({"project":"a"})", std::nullopt},
        {R"({"autoPause":true})", std::nullopt},
        {R"("a")", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(Budget::fromJson(parse(c.json)), c.expected);
    }
}

TEST(BudgetTest, AlertLogWritesSentEntriesSorted)
{
    // The entries go in with b first; writing them sorted makes the text independent of the order
    // they were given in.
    const BudgetAlertLog log {"2026-12-16", {"b|100", "a|80"}};
    EXPECT_EQ(QJsonDocument(log.toJson()).toJson(QJsonDocument::Compact),
        QByteArray(R"({"day":"2026-12-16","sent":["a|80","b|100"]})"));
    EXPECT_EQ(BudgetAlertLog::fromJson(log.toJson()), log);
    EXPECT_EQ(BudgetAlertLog::fromJson(parse(R"({"day":"x"})")), std::nullopt);
}

TEST(JsonCodingTest, ScalarsAndNonFiniteNumbers)
{
    EXPECT_EQ(JsonCoding::encode(QJsonValue("tok\"en")), QByteArray(R"("tok\"en")"));
    EXPECT_EQ(JsonCoding::decode(R"("tok\"en")"), QJsonValue("tok\"en"));
    // JSON has no form for NaN or infinity, so one such number, even inside an array, makes the
    // whole encoding fail.
    EXPECT_EQ(JsonCoding::encode(QJsonArray {1, std::nan("")}), std::nullopt);
    EXPECT_EQ(JsonCoding::encode(QJsonValue(std::numeric_limits<double>::infinity())), std::nullopt);
    // The text must hold exactly one value: "1 2" holds two, and the brackets in "1],[2" close
    // nothing.
    EXPECT_EQ(JsonCoding::decode("1 2"), std::nullopt);
    EXPECT_EQ(JsonCoding::decode("1],[2"), std::nullopt);
    EXPECT_EQ(JsonCoding::decode(""), std::nullopt);
}

} // namespace
} // namespace pomarel
