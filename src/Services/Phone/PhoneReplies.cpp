/*
 * Turns an allow or deny from the phone into input for the agent's Orca pane. handle() looks up
 * the agent, reads what it waits for and has the bridge's validator choose the input, then passes
 * that to sendToTerminal with recheck() bound in as the confirmation. By default orcaSend() runs
 * the confirmation and the command-line tool together on a worker. The string that comes back
 * decides the ending: a refusal code is only answered, anything else is also logged and shown as
 * an alert.
 */
#include "Services/Phone/PhoneReplies.h"

#include "Platform/BackgroundTask.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Phone/MobileBridge.h"
#include "Services/Phone/ReplyValidator.h"
#include "Services/Agents/OrcaCLI.h"
#include "Services/Terminal/KeyTerminals.h"

#include <QUuid>

namespace pomarel {

namespace {

// These codes go to the phone as they are, and handle() also compares against them to tell a late
// refusal from a failed send.
const QString notPermission = QStringLiteral("not_permission");
const QString noTerminal = QStringLiteral("no_terminal");

} // namespace

PhoneReplies::PhoneReplies(MobileBridge& bridge, AppSettings& settings, QObject* parent)
    : QObject(parent)
    , m_bridge(bridge)
    , m_settings(settings)
{ }

std::optional<QString> PhoneReplies::recheck(const AgentRow& row, const WaitProbe& probe, const TerminalInput& input)
{
    if (!KeyTerminals::agentHolds(row.member(), row.tty()))
        return noTerminal;
    // Input of another kind is refused before the probe is read at all.
    if (input.kind != TerminalInput::Kind::keys || probe.read(row) != AgentWait::permission)
        return notPermission;
    return std::nullopt;
}

QFuture<std::optional<QString>> PhoneReplies::orcaSend(
    const QString& handle, const TerminalInput& input, const Confirm& confirm)
{
    const std::optional<QString> cli = OrcaCLI::url();
    if (!cli)
        return QtFuture::makeReadyFuture(std::optional<QString>(tr("Orca not found")));
    // Confirming and sending share one task, and the pool has the same name and single thread as
    // the one prompts are typed on, so no prompt is typed between the check and the key.
    return runInBackground(
        [cli = *cli, handle, input, confirm]() -> std::optional<QString> {
            if (std::optional<QString> refused = confirm())
                return refused;
            return OrcaCLI::send(cli, handle, input.value, input.kind == TerminalInput::Kind::text);
        },
        sharedPool("phone-typing", 1));
}

Task<void> PhoneReplies::handle(RelayMessage::Reply reply)
{
    const std::optional<AgentRow> row = m_bridge.agent(reply.targetId);
    std::optional<AgentWait> wait;
    if (row && m_settings.mobileRepliesEnabled()) {
        const Task<AgentWait> probing = awaitFuture(probe.wait(*row), this);
        wait = co_await probing;
    }
    // The switch is read again here, so turning it off during the probe still counts. The wait
    // stays empty when there was no agent or the switch was off.
    const auto checked = m_bridge.replyValidator().validate(reply, row, wait, m_settings.mobileRepliesEnabled(), now());
    if (const auto* rejection = std::get_if<ReplyRejection>(&checked)) {
        if (*rejection == ReplyRejection::notPermission)
            m_bridge.noteRefusal(*row, now());
        m_bridge.send(RelayMessage::ReplyResult {reply.requestId, false, rawValue(*rejection)});
        co_return;
    }
    const TerminalInput input = std::get<TerminalInput>(checked);
    const QString handle = row->terminal()->get<TerminalLocator::Orca>()->handle;
    // The lambda runs on a worker thread, so it owns copies of the row, probe and input.
    const Confirm confirm = [row = *row, probe = probe, input] { return recheck(row, probe, input); };
    const Task<std::optional<QString>> sending = awaitFuture(sendToTerminal(handle, input, confirm), this);
    const std::optional<QString> error = co_await sending;

    // An empty error equals neither code, so a successful send passes both tests.
    if (error == notPermission) {
        m_bridge.noteRefusal(*row, now());
        m_bridge.send(RelayMessage::ReplyResult {reply.requestId, false, notPermission});
        co_return;
    }
    // The agent no longer holds its terminal: nothing was typed.
    if (error == noTerminal) {
        m_bridge.send(RelayMessage::ReplyResult {reply.requestId, false, noTerminal});
        co_return;
    }
    const QString label = row->label();
    const QString done = reply.action == u"allow" ? tr("Allowed") : tr("Denied");
    m_bridge.log({QUuid::createUuid(), now(), label, done, error});
    if (error)
        m_bridge.postAlert(UserAlert {tr("Phone reply to %1 failed").arg(label), *error, {}, false, false});
    else
        m_bridge.postAlert(UserAlert {tr("Phone replied to %1").arg(label), done, {}, false, false});
    // A failed send such as "Orca not found" arrives here too, and is answered with ok false and
    // its text.
    m_bridge.send(RelayMessage::ReplyResult {reply.requestId, !error, error});
}

} // namespace pomarel
