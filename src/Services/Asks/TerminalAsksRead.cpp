/*
 * Turns an agent's waiting terminal into an ask that can be answered from elsewhere, or into the
 * reason why there is none yet. One path starts from a session's status and its pending tool call
 * and then checks that call against the screen; the other takes the whole ask from the screen.
 * Both shape what they found as a permission hook's input, so HookRequest and HookAsk build the
 * ask the same way. Grace times and earlier misses can end a read early, and an offer is made
 * last, once its longest answer fits the time budget.
 */
#include "Services/Asks/AgentScreenDialogs.h"
#include "Services/Asks/PendingAsks.h"
#include "Services/Asks/PendingToolCalls.h"
#include "Services/Asks/TerminalAsks.h"
#include "Services/Transcript/TranscriptNormalizer.h"
#include "Shared/TextMeasure.h"

namespace pomarel {

namespace {

using Found = TerminalAsks::Found;

// Negative when `then` lies after `now`, which counts as no time passed in the comparisons below.
double secondsSince(const QDateTime& then, const QDateTime& now)
{
    return double(then.msecsTo(now)) / 1000.0;
}

// Two missing times count as the same wait; one missing and one present do not.
bool sameWait(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b)
{
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

// The allow-from-now-on text read from the screen, cleaned as a hook ask's
// texts are; taken over only when nothing of the ask was cut, it fits, and
// it reads as it is.
void takeAlways(HookAsk& hook, const std::optional<QString>& shown)
{
    if (hook.ask.isTruncated()) {
        // What an allow-always would cover cannot be told from a cut text.
        hook.ask.always.reset();
        return;
    }
    if (!shown)
        return;
    // A text that fails any of these tests leaves the ask's own `always` as it was.
    const auto text = HookAsk::visible(*shown, false);
    if (text && TranscriptNormalizer::scalarCount(*text) <= HookAsk::alwaysScalars && !TextMeasure::hidesItself(*text))
        hook.ask.always = *text;
}

} // namespace

// Takes the slower of the two paces plus the time of one terminal call as the cost of a step, and
// allows five steps beyond the longest answer. With a step count of 500 and a longest answer of 7
// steps, the budget's count must reach 500 * 12 = 6000.
bool TerminalAsks::typedInTime(const HookAsk& hook, const TerminalDialog::Match& match, const KeyTerminal& terminal,
    const Environment& environment)
{
    const Clock step = std::max(terminal.pace(), environment.pace) + terminal.callTime();
    const qint64 steps = longestAnswer(hook, match) + 5;
    return environment.budget.count() >= step.count() * steps;
}

Found TerminalAsks::readClaude(const AgentRow& row, const QString& sessionId,
    const std::shared_ptr<KeyTerminal>& terminal, const std::optional<Known>& known,
    const std::optional<Miss>& lastMiss, const Environment& environment)
{
    // The process may have moved on to another session under the same pid, so the id is compared
    // as well as the status.
    const auto session = environment.session ? environment.session(row.pid) : std::nullopt;
    if (!session || session->sessionId != sessionId || session->status != ClaudeSession::Status::waiting)
        return Found::nothing();
    const QDateTime now = environment.now();
    // Returns the rest of the grace time, so the caller can tell when to look again: with a grace
    // of 2 and 0.5 seconds passed, 1.5 remain.
    if (session->statusUpdatedAt) {
        const double passed = secondsSince(*session->statusUpdatedAt, now);
        if (passed < environment.grace)
            return Found::early(environment.grace - passed);
    }

    // The call is sought in the transcript first, then in the Orca state of the row's pane, and
    // last in a plan dialog on the screen.
    std::optional<PendingToolCall> call;
    if (const auto transcript = environment.transcript ? environment.transcript(sessionId) : std::nullopt)
        call = environment.pendingCall ? environment.pendingCall(*transcript) : std::nullopt;
    if (!call) {
        std::optional<OrcaAgentState> orca;
        if (row.orcaPaneKey() && environment.orca)
            orca = environment.orca(*row.orcaPaneKey());
        call = PendingToolCalls::fromOrca(orca);
    }
    // Filled by the plan lookup when that runs, so the match further down uses the same text and
    // the terminal is read once.
    std::optional<QString> screen;
    if (!call) {
        // Without a call there is no id to compare, so such misses share the id "unknown" and hold
        // back the next screen read.
        if (lastMiss && lastMiss->callId == u"unknown" && secondsSince(lastMiss->at, now) < environment.retry)
            return Found::later();
        screen = terminal->screen();
        if (!screen)
            return Found::missed(QStringLiteral("unknown"));
        // Calling an empty std::function throws, so a loader that finds nothing stands in for a
        // missing one.
        std::function<std::optional<QString>(const QString&)> load = environment.planFile;
        if (!load)
            load = [](const QString&) { return std::optional<QString>(); };
        call = PendingToolCalls::plan(*screen, load);
        if (!call)
            return Found::missed(QStringLiteral("unknown"));
    }
    // permissionTitles has no title for these tools, so no permission dialog could be matched to
    // them.
    if (TerminalDialog::subagentLaunchers().contains(call->toolName))
        return Found::missed(call->id);
    // The id alone is not enough: the same call with another wait time is read again.
    if (known && known->callId == call->id && sameWait(known->waitSince, session->statusUpdatedAt))
        return Found::same();
    // Unlike the check for "unknown" above, this holds back one call; a miss on another call does
    // not delay it.
    if (lastMiss && lastMiss->callId == call->id && secondsSince(lastMiss->at, now) < environment.retry)
        return Found::later();

    JSONValue::Object input;
    input.insert_or_assign(QStringLiteral("hook_event_name"), JSONValue(QStringLiteral("PermissionRequest")));
    input.insert_or_assign(QStringLiteral("session_id"), JSONValue(sessionId));
    input.insert_or_assign(QStringLiteral("tool_name"), JSONValue(call->toolName));
    input.insert_or_assign(QStringLiteral("tool_input"), call->input);
    if (row.cwd())
        input.insert_or_assign(QStringLiteral("cwd"), JSONValue(*row.cwd()));
    const auto request = HookRequest::from(JSONValue(std::move(input)));
    if (!request)
        return Found::missed(call->id);
    auto hook = HookAsk::make(*request, PendingAsks::newID(), session->statusUpdatedAt.value_or(now));
    if (!hook)
        return Found::missed(call->id);

    // Still empty when the call came from the transcript or from Orca.
    if (!screen)
        screen = terminal->screen();
    if (!screen)
        return Found::missed(call->id);
    const QStringList lines = TerminalDialog::lines(*screen);
    // The call was found away from the screen, so this match is what ties it to the dialog now
    // drawn.
    const auto match = TerminalDialog::match(*hook, lines, row.cwd());
    if (!match)
        return Found::missed(call->id);
    std::optional<QString> shownAlways;
    if (match->kind == TerminalDialog::Match::Kind::permission && match->always)
        shownAlways = match->always->text;
    takeAlways(*hook, shownAlways);

    // The wait time goes into the offer because `type` compares it with the session's before the
    // first key.
    Offer offer {*hook, *match, row.label(), row.kind, row.pid, sessionId, terminal, row.cwd(), call->id,
        session->statusUpdatedAt};
    if (!typedInTime(offer.hook, offer.match, *terminal, environment))
        return Found::missed(call->id);
    return Found::offered(std::move(offer));
}

// Works without a session or transcript: the id read from the dialog takes the place of a call id,
// and the offer carries no session id.
Found TerminalAsks::readScreen(const AgentRow& row, const std::shared_ptr<KeyTerminal>& terminal,
    const std::optional<Known>& known, const std::optional<Miss>& lastMiss, const Environment& environment)
{
    if (row.toolCall && row.toolCall->tool == u"ask_question")
        return Found::nothing();
    const QDateTime now = environment.now();
    const bool antigravity = row.kind == AgentKind::antigravity;
    // An antigravity row may not be marked as waiting while its dialog is up, so a tool call no
    // older than the dialog window is enough to go on.
    if (row.status != AgentStatus::waiting) {
        const bool fresh
            = antigravity && row.toolCall && secondsSince(row.toolCall->since, now) <= environment.dialogWindow;
        if (!fresh)
            return Found::nothing();
    }
    // This one time serves the grace check, the comparison with the known ask and the offer.
    std::optional<QDateTime> waitSince = row.statusSince;
    if (antigravity && row.toolCall)
        waitSince = row.toolCall->since;
    if (waitSince) {
        const double passed = secondsSince(*waitSince, now);
        if (passed < environment.grace)
            return Found::early(environment.grace - passed);
    }
    // Any recent miss counts here, whatever its id, because the dialog's id is not known until the
    // screen has been read.
    if (lastMiss && secondsSince(lastMiss->at, now) < environment.retry)
        return Found::later();

    const auto screen = terminal->screen();
    if (!screen)
        return Found::missed(QStringLiteral("unknown"));
    const auto dialog = AgentScreenDialogs::read(row.kind, *screen);
    if (!dialog)
        return Found::missed(QStringLiteral("unknown"));
    const QString id = dialog->id();
    // An unanswered dialog stays the same ask even if the wait time moved. Once answered, the same
    // dialog under a new wait time is a new ask.
    if (known && known->callId == id && (!known->answered || sameWait(known->waitSince, waitSince)))
        return Found::same();

    JSONValue::Object command;
    command.insert_or_assign(QStringLiteral("command"), JSONValue(dialog->summary));
    JSONValue::Object input;
    input.insert_or_assign(QStringLiteral("hook_event_name"), JSONValue(QStringLiteral("PermissionRequest")));
    // A made-up id that satisfies the hook's input; the offer gets none, so `type` skips its
    // session checks.
    input.insert_or_assign(QStringLiteral("session_id"), JSONValue(QStringLiteral("screen-%1").arg(row.pid)));
    input.insert_or_assign(QStringLiteral("tool_name"), JSONValue(dialog->tool));
    input.insert_or_assign(QStringLiteral("tool_input"), JSONValue(std::move(command)));
    const auto request = HookRequest::from(JSONValue(std::move(input)));
    if (!request)
        return Found::missed(id);
    auto hook = HookAsk::make(*request, PendingAsks::newID(), waitSince.value_or(now));
    if (!hook)
        return Found::missed(id);
    // Has to come before takeAlways, which drops the allow-always text of a cut ask.
    if (dialog->cut)
        hook->ask.truncated = true;
    takeAlways(*hook, dialog->always ? std::optional(dialog->always->text) : std::nullopt);

    Offer offer {*hook, TerminalDialog::Match::screen(*dialog), row.label(), row.kind, row.pid, std::nullopt, terminal,
        row.cwd(), id, waitSince};
    if (!typedInTime(offer.hook, offer.match, *terminal, environment))
        return Found::missed(id);
    return Found::offered(std::move(offer));
}

} // namespace pomarel
