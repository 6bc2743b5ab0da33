#pragma once

#include "Model/AgentRow.h"
#include "Services/Asks/AgentAsk.h"
#include "Services/Phone/RequestGate.h"
#include "Services/Asks/TerminalInput.h"
#include "Shared/RelayMessage.h"

#include <QDateTime>
#include <optional>
#include <variant>

namespace pomarel {

// Why a phone reply to an agent's prompt is refused; the raw values go back
// to the phone.
enum class ReplyRejection {
    disabled,
    stale,
    duplicate,
    unsupported,
    notPermission,
    unknownAgent,
    notWaiting,
    noTerminal,
    invalidText,
    rateLimited,
};

// "disabled", "not_permission", "rate_limited", ...
QString rawValue(ReplyRejection rejection);

// The gate every allow or deny from the phone passes before keys are pressed
// in an agent's Orca pane.
struct ReplyValidator {
    RequestGate gate {5, 10};

    // First failing check wins: the switch, the request id and timestamp, the
    // action, a waiting agent in a valid Orca pane, the keys for its kind on a
    // permission prompt (`wait`, read fresh), and the rate limits.
    std::variant<TerminalInput, ReplyRejection> validate(const RelayMessage::Reply& reply,
        const std::optional<AgentRow>& row, std::optional<AgentWait> wait, bool mobileRepliesEnabled,
        const QDateTime& now);
};

} // namespace pomarel
