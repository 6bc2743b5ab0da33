/*
 * Converts teams to and from JSON, singly or as a whole list. Reading is all or nothing: one
 * unusable member fails its team, and one failed team fails the list. Both directions use the same
 * keys.
 */
#include "Model/Team.h"

namespace pomarel {

std::optional<Team> Team::fromJson(const JSONValue& json)
{
    Team team;
    // Pairing each key with the field it fills lets the six texts share one check. A text member
    // added here needs its key in toJson too, or written teams no longer read back.
    const struct {
        const char16_t* key;
        QString* field;
    } texts[] = {
        {u"id", &team.id},
        {u"name", &team.name},
        {u"slug", &team.slug},
        {u"role", &team.role},
        {u"status", &team.status},
        {u"memberId", &team.memberID},
    };
    for (const auto& text : texts) {
        std::optional<QString> value = json.stringMember(text.key);
        if (!value)
            return std::nullopt;
        *text.field = std::move(*value);
    }
    const std::optional<JSONValue> seats = json[u"seats"];
    if (!seats || !seats->intValue())
        return std::nullopt;
    team.seats = *seats->intValue();
    return team;
}

JSONValue Team::toJson() const
{
    return JSONValue::Object {
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("slug"), slug},
        {QStringLiteral("role"), role},
        {QStringLiteral("status"), status},
        {QStringLiteral("seats"), seats},
        {QStringLiteral("memberId"), memberID},
    };
}

std::optional<QList<Team>> Team::listFromJson(const JSONValue& json)
{
    const JSONValue::Array* array = json.arrayValue();
    if (!array)
        return std::nullopt;
    QList<Team> teams;
    for (const JSONValue& element : *array) {
        // A failure drops the teams already read. An empty array still gives an empty list, which
        // callers can tell from nothing.
        std::optional<Team> team = fromJson(element);
        if (!team)
            return std::nullopt;
        teams.append(std::move(*team));
    }
    return teams;
}

JSONValue Team::listToJson(const QList<Team>& teams)
{
    JSONValue::Array array;
    for (const Team& team : teams)
        array.push_back(team.toJson());
    return array;
}

} // namespace pomarel
