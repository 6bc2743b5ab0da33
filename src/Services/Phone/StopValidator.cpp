/*
 * Decides whether a stop asked for by the phone may go ahead, and turns a refusal into the code
 * sent back. validate() draws on the RequestGate it holds, whose memory of ids and counts carries
 * over from call to call.
 */
#include "Services/Phone/StopValidator.h"

namespace pomarel {

QString rawValue(StopRefusal refusal)
{
    switch (refusal) {
    case StopRefusal::disabled:
        return QStringLiteral("disabled");
    case StopRefusal::duplicate:
        return QStringLiteral("duplicate");
    case StopRefusal::stale:
        return QStringLiteral("stale");
    case StopRefusal::unknownProcess:
        return QStringLiteral("unknown_process");
    case StopRefusal::notAllowed:
        return QStringLiteral("not_allowed");
    case StopRefusal::rateLimited:
        return QStringLiteral("rate_limited");
    }
    return {};
}

std::variant<PortRow, StopRefusal> StopValidator::validate(
    const RelayMessage::Stop& stop, const std::optional<PortRow>& row, bool mobileStopsEnabled, const QDateTime& now)
{
    if (!mobileStopsEnabled)
        return StopRefusal::disabled;
    // Admission remembers the id, so a request refused by a later check is a duplicate when sent
    // again. admit() refuses for two reasons, hence the two-way choice.
    if (const auto refusal = gate.admit(stop.requestId, stop.ts, now))
        return *refusal == RequestGate::Refusal::duplicate ? StopRefusal::duplicate : StopRefusal::stale;
    if (!row)
        return StopRefusal::unknownProcess;
    if (row->group != ProcessGroup::dev || !row->isKillable || !row->startSec)
        return StopRefusal::notAllowed;
    // Counted last, so requests refused above use up no quota.
    if (gate.count(stop.targetId, now))
        return StopRefusal::rateLimited;
    return *row;
}

} // namespace pomarel
