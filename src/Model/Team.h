#pragma once

#include "Shared/JSONValue.h"

#include <QList>
#include <QString>
#include <optional>

namespace pomarel {

// A team the signed-in account belongs to, as the server lists it.
struct Team {
    QString id;
    QString name;
    QString slug;
    QString role;
    QString status; // "active" for a team in use
    qint64 seats = 0;
    QString memberID; // "memberId" on the wire

    bool operator==(const Team&) const = default;

    // Every member is required and of its type; others are ignored.
    static std::optional<Team> fromJson(const JSONValue& json);
    JSONValue toJson() const;

    // A JSON array of teams; nothing when it is not one, or any team fails.
    static std::optional<QList<Team>> listFromJson(const JSONValue& json);
    static JSONValue listToJson(const QList<Team>& teams);
};

} // namespace pomarel
