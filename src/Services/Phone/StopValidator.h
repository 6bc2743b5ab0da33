#pragma once

#include "Model/PortRow.h"
#include "Services/Phone/RequestGate.h"
#include "Shared/RelayMessage.h"

#include <QDateTime>
#include <optional>
#include <variant>

namespace pomarel {

// Why a stop from the phone is refused.
enum class StopRefusal { disabled, duplicate, stale, unknownProcess, notAllowed, rateLimited };

// The code sent to the phone: "disabled", "duplicate", "stale",
// "unknown_process", "not_allowed", "rate_limited".
QString rawValue(StopRefusal refusal);

// The gate every stop of a dev server from the phone passes.
struct StopValidator {
    RequestGate gate {5, 10};

    // First failing check wins: the switch, the request id and timestamp, the
    // row, a killable dev row with a start time, and the rate limits. Gives
    // the row to stop.
    std::variant<PortRow, StopRefusal> validate(const RelayMessage::Stop& stop, const std::optional<PortRow>& row,
        bool mobileStopsEnabled, const QDateTime& now);
};

} // namespace pomarel
