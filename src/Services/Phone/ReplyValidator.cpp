/*
 * Turns an allow or deny from the phone into the keys that answer a permission prompt, or into a
 * rejection whose raw value is sent back. The request id is remembered early through the gate's
 * admit(), while its count() comes last, so a reply rejected on the way uses no rate allowance.
 */
#include "Services/Phone/ReplyValidator.h"

namespace pomarel {

QString rawValue(ReplyRejection rejection)
{
    // There is no default case, so compilers can warn when a new rejection lacks its string; the
    // empty return serves only values outside the enum.
    switch (rejection) {
    case ReplyRejection::disabled:
        return QStringLiteral("disabled");
    case ReplyRejection::stale:
        return QStringLiteral("stale");
    case ReplyRejection::duplicate:
        return QStringLiteral("duplicate");
    case ReplyRejection::unsupported:
        return QStringLiteral("unsupported");
    case ReplyRejection::notPermission:
        return QStringLiteral("not_permission");
    case ReplyRejection::unknownAgent:
        return QStringLiteral("unknown_agent");
    case ReplyRejection::notWaiting:
        return QStringLiteral("not_waiting");
    case ReplyRejection::noTerminal:
        return QStringLiteral("no_terminal");
    case ReplyRejection::invalidText:
        return QStringLiteral("invalid_text");
    case ReplyRejection::rateLimited:
        return QStringLiteral("rate_limited");
    }
    return {};
}

std::variant<TerminalInput, ReplyRejection> ReplyValidator::validate(const RelayMessage::Reply& reply,
    const std::optional<AgentRow>& row, std::optional<AgentWait> wait, bool mobileRepliesEnabled, const QDateTime& now)
{
    if (!mobileRepliesEnabled)
        return ReplyRejection::disabled;
    if (const auto refusal = gate.admit(reply.requestId, reply.ts, now))
        return *refusal == RequestGate::Refusal::duplicate ? ReplyRejection::duplicate : ReplyRejection::stale;
    const bool allow = reply.action == u"allow";
    const bool deny = reply.action == u"deny";
    // The "text" action passes this check but not the later one: it is answered with notPermission
    // once the agent, its status and its pane have been checked.
    if (!allow && !deny && reply.action != u"text")
        return ReplyRejection::unsupported;
    if (!row)
        return ReplyRejection::unknownAgent;
    if (row->status != AgentStatus::waiting)
        return ReplyRejection::notWaiting;
    // Null both for a row without a terminal and for one in another kind of terminal, so one test
    // covers the two.
    const auto* orca = row->terminal() ? row->terminal()->get<TerminalLocator::Orca>() : nullptr;
    if (!orca || !TerminalLocator::isValidOrcaHandle(orca->handle))
        return ReplyRejection::noTerminal;
    if (!allow && !deny)
        return ReplyRejection::notPermission;

    const AgentKind::Case kind = row->kind.which();
    QString keys;
    // Allow is "1" for Claude and "y" for Codex; deny is the Escape character for both. Any other
    // kind has no known keys and is refused.
    if (kind == AgentKind::Case::claude)
        keys = allow ? QStringLiteral("1") : QStringLiteral("\x1b");
    else if (kind == AgentKind::Case::codex)
        keys = allow ? QStringLiteral("y") : QStringLiteral("\x1b");
    else
        return ReplyRejection::unsupported;
    // An empty wait also compares unequal, so a prompt whose kind could not be read gets no keys.
    if (wait != AgentWait::permission)
        return ReplyRejection::notPermission;
    if (gate.count(reply.targetId, now))
        return ReplyRejection::rateLimited;
    return TerminalInput::keys(keys);
}

} // namespace pomarel
