/*
 * Writes a day's sent alerts as JSON and reads them back, so that a log survives the round trip
 * unchanged.
 */
#include "Model/BudgetAlertLog.h"

#include <QJsonArray>
#include <QStringList>
#include <algorithm>

namespace pomarel {

QJsonObject BudgetAlertLog::toJson() const
{
    // A QSet iterates in no fixed order; sorting makes equal logs give the same array.
    QStringList entries(sent.begin(), sent.end());
    std::sort(entries.begin(), entries.end());
    return QJsonObject {
        {QStringLiteral("day"), day},
        {QStringLiteral("sent"), QJsonArray::fromStringList(entries)},
    };
}

std::optional<BudgetAlertLog> BudgetAlertLog::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue day = object.value(QStringLiteral("day"));
    const QJsonValue sent = object.value(QStringLiteral("sent"));
    if (!day.isString() || !sent.isArray())
        return std::nullopt;
    BudgetAlertLog log {day.toString(), {}};
    const QJsonArray entries = sent.toArray();
    for (const QJsonValue& entry : entries) {
        // One entry that is not text rejects the whole log, while a repeated entry is merged by
        // the set.
        if (!entry.isString())
            return std::nullopt;
        log.sent.insert(entry.toString());
    }
    return log;
}

} // namespace pomarel
