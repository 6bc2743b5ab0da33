#pragma once

#include "Model/AgentRow.h"
#include "Model/PromptBlock.h"
#include "Services/Asks/AgentAsk.h"
#include "Services/Phone/RequestGate.h"
#include "Services/Terminal/PromptAdapter.h"
#include "Shared/RelayMessage.h"

#include <QDateTime>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace pomarel {

// The gate every prompt from the phone passes before it is typed into a
// Claude Code agent's terminal.
struct PromptValidator {
    struct Accepted {
        std::shared_ptr<const PromptAdapter> adapter;
        QString text; // normalised
        bool queued = false; // the agent is busy, so the text waits in its input
    };
    using Target = std::variant<std::shared_ptr<const PromptAdapter>, PromptBlock>;
    using ChooseAdapter = std::function<Target(const AgentRow&)>;

    RequestGate gate {2, 12};

    // First failing check wins: the switches, the request id and timestamp,
    // the agent (a running Claude Code agent), the text, the agent's state
    // (a fresh session reading of its own session: a dialog or an unknown
    // state refuses), the adapter choice, and the rate limits.
    std::variant<Accepted, PromptBlock> validate(const RelayMessage::Prompt& prompt, const std::optional<AgentRow>& row,
        const std::optional<FreshState>& fresh, bool mobileChatEnabled, bool mobilePromptsEnabled, const QDateTime& now,
        const ChooseAdapter& chooseAdapter);
};

} // namespace pomarel
