#pragma once

#include "Model/TokenUsage.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

namespace pomarel {

// One project's daily spending limit.
struct Budget {
    QString project;
    std::optional<double> maxCostUSD; // US dollars; no cost limit when absent
    std::optional<qint64> maxTokens; // no token limit when absent
    bool autoPause = false; // pause the project's working agents when reached

    bool operator==(const Budget&) const = default;

    // The spent share of the budget: the larger of cost / maxCostUSD and
    // tokens / maxTokens, over the limits that are above 0; nothing when
    // neither limit is.
    std::optional<double> fraction(const TokenUsage& usage) const;

    // {"project", "maxCostUSD", "maxTokens", "autoPause"}; the two limits are
    // left out when absent.
    QJsonObject toJson() const;
    // Nothing unless `value` is an object with a string "project", a Boolean
    // "autoPause" and, when present and not null, a number "maxCostUSD" and a
    // whole number "maxTokens".
    static std::optional<Budget> fromJson(const QJsonValue& value);

    static QJsonValue listToJson(const QList<Budget>& budgets);
    // The budgets of a JSON array, skipping elements that are not valid
    // budgets so one damaged entry does not cost the others; an empty list
    // when `value` is not an array.
    static QList<Budget> listFromJson(const QJsonValue& value);
};

} // namespace pomarel
