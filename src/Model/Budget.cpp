/*
 * Measures usage against a budget's limits and converts budgets to and from JSON. An absent limit
 * is left out when writing and reads back as absent. A budget with a malformed member is rejected
 * whole, while a list keeps the budgets that do parse.
 */
#include "Model/Budget.h"

#include "Shared/JsonCoding.h"

#include <QJsonArray>
#include <algorithm>

namespace pomarel {

std::optional<double> Budget::fraction(const TokenUsage& usage) const
{
    std::optional<double> result;
    // A limit of zero or less is passed over, which also avoids dividing by zero.
    if (maxCostUSD && *maxCostUSD > 0)
        result = usage.cost / *maxCostUSD;
    if (maxTokens && *maxTokens >= 1) {
        const double tokens = double(usage.tokens()) / double(*maxTokens);
        // The limit closer to being used up decides: 5 of 10 dollars and 800 of 1000 tokens give
        // 0.8. The result is not capped, so overspending gives more than 1.
        result = result ? std::max(*result, tokens) : tokens;
    }
    return result;
}

QJsonObject Budget::toJson() const
{
    QJsonObject object {
        {QStringLiteral("project"), project},
        {QStringLiteral("autoPause"), autoPause},
    };
    if (maxCostUSD)
        object.insert(QStringLiteral("maxCostUSD"), *maxCostUSD);
    if (maxTokens)
        object.insert(QStringLiteral("maxTokens"), *maxTokens);
    return object;
}

std::optional<Budget> Budget::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue project = object.value(QStringLiteral("project"));
    const QJsonValue autoPause = object.value(QStringLiteral("autoPause"));
    if (!project.isString() || !autoPause.isBool())
        return std::nullopt;
    Budget budget {project.toString(), std::nullopt, std::nullopt, autoPause.toBool()};

    // A missing member and an explicit null both mean "no limit".
    const QJsonValue cost = object.value(QStringLiteral("maxCostUSD"));
    if (cost.isDouble())
        budget.maxCostUSD = cost.toDouble();
    else if (!cost.isUndefined() && !cost.isNull())
        return std::nullopt;
    const QJsonValue tokens = object.value(QStringLiteral("maxTokens"));
    if (!tokens.isUndefined() && !tokens.isNull()) {
        budget.maxTokens = JsonCoding::toInt64(tokens);
        // A value that `toInt64` cannot convert rejects the budget rather than leaving it without
        // a token limit.
        if (!budget.maxTokens)
            return std::nullopt;
    }
    return budget;
}

QJsonValue Budget::listToJson(const QList<Budget>& budgets)
{
    QJsonArray array;
    for (const Budget& budget : budgets)
        array.append(budget.toJson());
    return array;
}

QList<Budget> Budget::listFromJson(const QJsonValue& value)
{
    QList<Budget> budgets;
    // Anything but an array reads as an empty one here, so the result is an empty list.
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array) {
        if (auto budget = fromJson(element))
            budgets.append(*budget);
    }
    return budgets;
}

} // namespace pomarel
