/*
 * Takes an answer sent from the phone to the store that holds the ask, and reports the outcome
 * back. handle() runs its tests in a fixed order: the setting, the gate's admission, the agent,
 * the store's own check, and the count per agent. Each failed test sends one refusal code and ends
 * the call. An accepted answer is logged, shown as an alert on the desktop and confirmed to the
 * phone, with describe() supplying the wording.
 */
#include "Services/Phone/PhoneAnswers.h"

#include "Services/Settings/AppSettings.h"
#include "Services/Codex/CodexDaemon.h"
#include "Services/Phone/MobileBridge.h"
#include "Shared/TextMeasure.h"

#include <QUuid>

namespace pomarel {

namespace {

using Member = AgentController::Member;
using Choice = RelayMessage::AnswerChoice;

// One ask store as an answer sees it.
struct Store {
    // Nothing means the answer may go ahead; handle() calls this before the answer is counted.
    std::function<std::optional<AnswerRefusal>()> check;
    std::function<Task<AnswerResult>()> answer;
};

// Gives the ask stores whose answer() returns a future the same two calls that the Codex daemon
// offers directly. `asks` is captured by reference and must outlive the Store; the id, the member
// and the choice are copied.
template <typename Asks> Store storeOf(Asks& asks, QObject* context, QString askId, Member member, Choice choice)
{
    return {
        [&asks, askId, member, choice] { return asks.check(askId, member, choice); },
        [&asks, context, askId, member, choice] { return awaitFuture(asks.answer(askId, member, choice), context); },
    };
}

} // namespace

PhoneAnswers::PhoneAnswers(MobileBridge& bridge, AppSettings& settings, QObject* parent)
    : QObject(parent)
    , m_bridge(bridge)
    , m_settings(settings)
{ }

QString PhoneAnswers::describe(const RelayMessage::AnswerChoice& choice)
{
    QString text;
    switch (choice.kind) {
    case Choice::Kind::allow:
        text = tr("Allowed");
        break;
    case Choice::Kind::allowAlways:
        text = tr("Always allowed");
        break;
    case Choice::Kind::deny:
        text = choice.message ? tr("Denied: %1").arg(*choice.message) : tr("Denied");
        break;
    // Choices within a question are joined by commas and questions by a dot: "Red" and "Blue" with
    // the free text "Teal", then "Yes", become "Red, Blue, Teal · Yes".
    case Choice::Kind::answers: {
        QStringList answers;
        for (const RelayMessage::QuestionAnswer& answer : choice.answers) {
            QStringList parts = answer.selected;
            if (answer.other)
                parts.append(*answer.other);
            answers.append(parts.join(QLatin1String(", ")));
        }
        text = answers.join(QStringLiteral(" \u00B7 "));
        break;
    }
    case Choice::Kind::approvePlan:
        text = tr("Approved the plan");
        break;
    case Choice::Kind::keepPlanning:
        text = tr("Kept planning: %1").arg(choice.text);
        break;
    // Leaves the text empty.
    case Choice::Kind::unknown:
        break;
    }
    // A denial message, a plan comment or free text can be of any length, so the limit is applied
    // once here for every kind.
    return TextMeasure::clamped(text, 120, TextMeasure::Unit::characters);
}

// The answer is taken by value so that the coroutine owns it: `refuse` and the final result still
// read it after the wait.
Task<void> PhoneAnswers::handle(RelayMessage::Answer answer)
{
    const auto refuse = [&](const QString& code) {
        m_bridge.send(RelayMessage::AnswerResult {answer.requestId, false, code});
    };
    const QString stale = phoneCode(AnswerRefusal::stale);
    if (!m_settings.mobileRepliesEnabled()) {
        refuse(phoneCode(AnswerRefusal::off));
        co_return;
    }
    // A result that tests true means refused. The setting is tested first, so while replies are
    // off the gate is not asked at all.
    if (m_bridge.answerGate().admit(answer.requestId, answer.ts, now())) {
        refuse(stale);
        co_return;
    }
    // An answer must name an agent the phone was shown: no store is asked
    // about an ask of nobody.
    const std::optional<Member> member = m_bridge.agentIds().key(answer.targetId);
    if (!member) {
        refuse(stale);
        co_return;
    }
    const QString askId = answer.askId;
    const Choice choice = answer.choice;
    Store store;
    // The first store that holds the ask gets the answer. The hook asks come last without a
    // holds() test, so an id that no other store knows is left to their check().
    if (m_bridge.terminalAsks().holds(askId)) {
        store = storeOf(m_bridge.terminalAsks(), this, askId, *member, choice);
    } else if (CodexDaemon* codex = m_bridge.codex(); codex && codex->holds(askId)) {
        store = {[codex, askId, member, choice] { return codex->check(askId, member, choice); },
            [codex, askId, member, choice] { return codex->answer(askId, member, choice); }};
    } else if (m_bridge.pluginAsks().holds(askId)) {
        store = storeOf(m_bridge.pluginAsks(), this, askId, *member, choice);
    } else {
        store = storeOf(m_bridge.hookAsks(), this, askId, *member, choice);
    }
    if (const std::optional<AnswerRefusal> refusal = store.check()) {
        refuse(phoneCode(*refusal));
        co_return;
    }
    // Counted against the agent, whichever of its asks it answers.
    const QString target = QString::number(member->pid) + QLatin1Char('/') + QString::number(member->startSec);
    // Counted only after the check passed, so an answer the store refuses does not use up the
    // agent's allowance. The start time in the key keeps a new process with a reused pid apart
    // from the old one.
    if (m_bridge.answerGate().count(target, now())) {
        refuse(phoneCode(AnswerRefusal::rateLimited));
        co_return;
    }
    const Task<AnswerResult> answering = store.answer();
    // The ask may change between the check and this point, so the result can still be a refusal;
    // one without a reason goes out as stale.
    const AnswerResult result = co_await answering;
    if (!result.ok()) {
        refuse(phoneCode(result.refusal.value_or(AnswerRefusal::stale)));
        co_return;
    }
    const QString described = describe(choice);
    // An ok() result has to carry a label, which both the log entry and the alert read.
    m_bridge.log({QUuid::createUuid(), now(), *result.label, described, std::nullopt});
    m_bridge.postAlert(UserAlert {tr("Phone answered %1").arg(*result.label), described, *member, false, false});
    m_bridge.send(RelayMessage::AnswerResult {answer.requestId, true, std::nullopt});
}

} // namespace pomarel
