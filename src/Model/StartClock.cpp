#include "Model/StartClock.h"

#include "Platform/ProcFs.h"
#include "Shared/JsonCoding.h"

#include <QJsonObject>

namespace pomarel {

StartClock StartClock::live()
{
    return StartClock {QString::fromLatin1(ProcFs::bootId()), ProcFs::bootTimeSec()};
}

ProcessKey StartClock::rebased(const ProcessKey& key, const StartClock& recorded) const
{
    if (boot.isEmpty() || recorded.boot != boot || recorded.bootTimeSec == bootTimeSec)
        return key;
    // The time since boot the record gave stays; only the boot time moves.
    const qint64 sinceBoot = qint64(key.startSec) - qint64(recorded.bootTimeSec);
    if (sinceBoot < 0)
        return key; // before the boot: no process of this boot, matches nothing either way
    return ProcessKey {key.pid, bootTimeSec + quint64(sinceBoot)};
}

QJsonValue StartClock::toJson() const
{
    return QJsonObject {{QStringLiteral("boot"), boot}, {QStringLiteral("bootTimeSec"), double(bootTimeSec)}};
}

std::optional<StartClock> StartClock::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue boot = object.value(QStringLiteral("boot"));
    const std::optional<qint64> bootTimeSec = JsonCoding::toInt64(object.value(QStringLiteral("bootTimeSec")));
    if (!boot.isString() || !bootTimeSec || *bootTimeSec < 0)
        return std::nullopt;
    return StartClock {boot.toString(), quint64(*bootTimeSec)};
}

} // namespace pomarel
