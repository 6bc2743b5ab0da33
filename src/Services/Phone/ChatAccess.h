#pragma once

#include "Model/AgentStatus.h"
#include "Model/PromptBlock.h"

#include <optional>

namespace pomarel {

// What the phone may do with one agent's conversation: read it, send it a
// prompt (and why not), in one line or several, and the status its open
// conversation shows, which the phone prefers to the row's.
struct ChatAccess {
    bool canView = false;
    bool canPrompt = false;
    std::optional<PromptBlock> block;
    bool multiline = false;
    std::optional<AgentStatus> status;
    friend bool operator==(const ChatAccess&, const ChatAccess&) = default;
};

} // namespace pomarel
