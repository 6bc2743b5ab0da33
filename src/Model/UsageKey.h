#pragma once

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace pomarel {

// What a day's usage is grouped by: the project, the agent ("claude" or
// "codex") and the model as the transcript names it (empty when it names none).
struct UsageKey {
    QString project;
    QString agent;
    QString model;

    friend bool operator==(const UsageKey&, const UsageKey&) = default;
    // Project first, then agent, then model.
    friend bool operator<(const UsageKey& a, const UsageKey& b)
    {
        if (a.project != b.project)
            return a.project < b.project;
        if (a.agent != b.agent)
            return a.agent < b.agent;
        return a.model < b.model;
    }

    // {"project", "agent", "model"}.
    QJsonObject toJson() const
    {
        return {{QStringLiteral("project"), project}, {QStringLiteral("agent"), agent}, {QStringLiteral("model"), model}};
    }
    // Nothing unless all three members are strings.
    static std::optional<UsageKey> fromJson(const QJsonObject& object)
    {
        const QJsonValue p = object.value(QStringLiteral("project"));
        const QJsonValue a = object.value(QStringLiteral("agent"));
        const QJsonValue m = object.value(QStringLiteral("model"));
        if (!p.isString() || !a.isString() || !m.isString())
            return std::nullopt;
        return UsageKey {p.toString(), a.toString(), m.toString()};
    }
};

inline size_t qHash(const UsageKey& key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.project, key.agent, key.model);
}

} // namespace pomarel
