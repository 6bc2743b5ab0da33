#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <optional>

namespace pomarel {

// The budget alerts already sent on one day. The empty log has day "" and no
// entries.
struct BudgetAlertLog {
    QString day;
    QSet<QString> sent; // one entry per alert sent, made from project and threshold

    bool operator==(const BudgetAlertLog&) const = default;

    // {"day": text, "sent": [text, ...]} with "sent" in sorted order.
    QJsonObject toJson() const;
    // Nothing unless `value` is an object with a string "day" and an array of
    // strings "sent".
    static std::optional<BudgetAlertLog> fromJson(const QJsonValue& value);
};

} // namespace pomarel
