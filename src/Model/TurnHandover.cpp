/*
 * Stores the turns one run hands to the next as versioned JSON, and reads them back. encoded
 * leaves out what is absent or empty, and decode takes a missing optional key as just that, while
 * a value of the wrong kind rejects the whole record. Process keys are stored with the start clock
 * they were counted on. After decode, rebased moves them onto the reading run's clock, which has
 * to happen before they are compared with running processes.
 */
#include "Model/TurnHandover.h"

#include "Shared/JsonCoding.h"

#include <QJsonArray>
#include <QJsonObject>
#include <utility>

namespace pomarel {

namespace {

// decode accepts exactly this number, so raising it makes records already written unreadable.
constexpr int currentVersion = 1;

// An absent or invalid time writes no key, which takeTime reads back as absent.
void putTime(QJsonObject& object, const char* key, const std::optional<QDateTime>& time)
{
    if (time && time->isValid())
        object.insert(QLatin1String(key), double(time->toMSecsSinceEpoch()));
}

// A time stored as milliseconds since the epoch; `ok` turns false for a value
// of the wrong kind (an absent one is no error).
std::optional<QDateTime> takeTime(const QJsonObject& object, const char* key, bool& ok)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return std::nullopt;
    const std::optional<qint64> ms = JsonCoding::toInt64(value);
    if (!ms) {
        ok = false;
        return std::nullopt;
    }
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

} // namespace

std::optional<QByteArray> TurnHandover::encoded() const
{
    // decode requires the handover time, so without a valid one there is no record to write.
    if (!handedAt.isValid())
        return std::nullopt;
    QJsonArray rows;
    for (const Turn& turn : turns) {
        QJsonObject row {{QStringLiteral("pid"), turn.agent.pid}, {QStringLiteral("startSec"), double(turn.agent.startSec)}};
        putTime(row, "taskStart", turn.taskStart);
        putTime(row, "workStart", turn.workStart);
        putTime(row, "announcedAt", turn.announcedAt);
        putTime(row, "unfinishedRestSince", turn.unfinishedRestSince);
        if (!turn.announcedRequests.isEmpty())
            row.insert(QStringLiteral("announcedRequests"), QJsonArray::fromStringList(turn.announcedRequests));
        if (!turn.codexSessions.isEmpty())
            row.insert(QStringLiteral("codexSessions"), QJsonArray::fromStringList(turn.codexSessions));
        rows.append(row);
    }
    QJsonObject object {
        {QStringLiteral("version"), currentVersion},
        {QStringLiteral("handedAt"), double(handedAt.toMSecsSinceEpoch())},
        {QStringLiteral("turns"), rows},
    };
    if (clock)
        object.insert(QStringLiteral("startClock"), clock->toJson());
    return JsonCoding::encode(object);
}

std::optional<TurnHandover> TurnHandover::decode(const QByteArray& bytes)
{
    const std::optional<QJsonValue> value = JsonCoding::decode(bytes);
    if (!value || !value->isObject())
        return std::nullopt;
    const QJsonObject object = value->toObject();
    const std::optional<qint64> version = JsonCoding::toInt64(object.value(QStringLiteral("version")));
    const std::optional<qint64> handedAt = JsonCoding::toInt64(object.value(QStringLiteral("handedAt")));
    const QJsonValue turns = object.value(QStringLiteral("turns"));
    // An absent version compares unequal to the number, so it is refused here as well.
    if (version != currentVersion || !handedAt || !turns.isArray())
        return std::nullopt;
    TurnHandover handover;
    handover.handedAt = QDateTime::fromMSecsSinceEpoch(*handedAt, Qt::UTC);
    // A record may lack the clock, but a malformed one fails it; otherwise its start seconds would
    // pass for ones recorded without a clock.
    if (const QJsonValue clock = object.value(QStringLiteral("startClock")); !clock.isUndefined()) {
        handover.clock = StartClock::fromJson(clock);
        if (!handover.clock)
            return std::nullopt;
    }
    for (const QJsonValue& element : turns.toArray()) {
        if (!element.isObject())
            return std::nullopt;
        const QJsonObject row = element.toObject();
        const std::optional<qint64> pid = JsonCoding::toInt64(row.value(QStringLiteral("pid")));
        const std::optional<qint64> startSec = JsonCoding::toInt64(row.value(QStringLiteral("startSec")));
        // The bounds come before the narrowing casts below: a pid of 4294967297 would otherwise
        // turn into 1.
        if (!pid || *pid <= 0 || *pid > INT32_MAX || !startSec || *startSec < 0)
            return std::nullopt;
        bool ok = true;
        // The times are passed by position, so their order must match Turn's members. takeTime
        // only ever clears `ok`, so one test after the lists covers all four.
        Turn turn {ProcessKey {qint32(*pid), quint64(*startSec)}, takeTime(row, "taskStart", ok),
            takeTime(row, "workStart", ok), takeTime(row, "announcedAt", ok), takeTime(row, "unfinishedRestSince", ok)};
        // Records of the version before name one request.
        if (const QJsonValue request = row.value(QStringLiteral("announcedRequest")); !request.isUndefined()) {
            if (!request.isString())
                return std::nullopt;
            turn.announcedRequests.append(request.toString());
        }
        // Appending keeps a request taken from the older key above, ahead of those in the list. A
        // missing key leaves its list empty, as encoded skips empty lists.
        for (const auto& [key, list] : {std::pair {"announcedRequests", &turn.announcedRequests},
                 std::pair {"codexSessions", &turn.codexSessions}}) {
            const QJsonValue strings = row.value(QLatin1String(key));
            if (strings.isUndefined())
                continue;
            if (!strings.isArray())
                return std::nullopt;
            for (const QJsonValue& each : strings.toArray()) {
                if (!each.isString())
                    return std::nullopt;
                list->append(each.toString());
            }
        }
        if (!ok)
            return std::nullopt;
        handover.turns.append(turn);
    }
    return handover;
}

TurnHandover TurnHandover::rebased(const StartClock& now) const
{
    TurnHandover moved = *this;
    // Without a recorded clock there is nothing to move from, and the turns stay as they are. With
    // a recorded boot time of 1000 and 1010 now, in the same boot, start second 1500 becomes 1510.
    if (clock) {
        for (Turn& turn : moved.turns)
            turn.agent = now.rebased(turn.agent, *clock);
        // The new clock must replace the old one, or rebasing the result again would shift the
        // same keys twice.
        moved.clock = now;
    }
    return moved;
}

} // namespace pomarel
