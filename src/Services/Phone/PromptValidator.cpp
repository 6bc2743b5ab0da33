/*
 * Decides whether a phone prompt may be typed, and hands back the adapter, the normalised text and
 * the queued flag together. The gate is used twice: admit() near the start remembers the request
 * id, and count() at the very end uses up the rate allowance.
 */
#include "Services/Phone/PromptValidator.h"

#include "Services/Phone/PromptText.h"

namespace pomarel {

std::variant<PromptValidator::Accepted, PromptBlock> PromptValidator::validate(const RelayMessage::Prompt& prompt,
    const std::optional<AgentRow>& row, const std::optional<FreshState>& fresh, bool mobileChatEnabled,
    bool mobilePromptsEnabled, const QDateTime& now, const ChooseAdapter& chooseAdapter)
{
    if (!mobileChatEnabled || !mobilePromptsEnabled)
        return PromptBlock::disabled;
    // An admitted id stays remembered even if a later check refuses the prompt, so resending it
    // under the same id yields duplicate.
    if (const auto refusal = gate.admit(prompt.requestId, prompt.ts, now))
        return *refusal == RequestGate::Refusal::duplicate ? PromptBlock::duplicate : PromptBlock::stale;
    if (!row || row->kind.which() != AgentKind::Case::claude)
        return PromptBlock::unknownAgent;
    const auto text = PromptText::check(prompt.text);
    if (!std::holds_alternative<QString>(text))
        return PromptBlock::invalidText;

    // A reading of another session leaves the state empty, which ends in unknownState unless a
    // dialog is seen first.
    std::optional<ClaudeSession::Status> state;
    if (fresh && fresh->session && row->claudeSessionId() && fresh->session->sessionId == *row->claudeSessionId())
        state = fresh->session->status;
    if (row->status == AgentStatus::waiting || (fresh && fresh->orca && fresh->orca->awaitsUser()))
        return PromptBlock::inDialog;
    if (!state)
        return PromptBlock::unknownState;
    if (*state == ClaudeSession::Status::waiting)
        return PromptBlock::inDialog;
    const bool queued = *state == ClaudeSession::Status::busy || *state == ClaudeSession::Status::shell;

    const Target target = chooseAdapter(*row);
    if (const auto* block = std::get_if<PromptBlock>(&target))
        return *block;
    // Kept last because it records the prompt: one refused earlier costs no allowance.
    if (gate.count(prompt.targetId, now))
        return PromptBlock::rateLimited;
    return Accepted {std::get<std::shared_ptr<const PromptAdapter>>(target), std::get<QString>(text), queued};
}

} // namespace pomarel
