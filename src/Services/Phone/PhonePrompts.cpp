#include "Services/Phone/PhonePrompts.h"

#include "Platform/BackgroundTask.h"
#include "Platform/ProcFs.h"
#include "Services/Phone/PromptSubmission.h"
#include "Services/Settings/AppSettings.h"

namespace pomarel {

PhonePrompts::Environment PhonePrompts::Environment::live()
{
    Environment environment;
    environment.probe = WaitProbe::standard();
    environment.alive = &ProcFs::isRunning;
    environment.now = [] { return QDateTime::currentDateTimeUtc(); };
    return environment;
}

PhonePrompts::PhonePrompts(AppSettings& settings, Environment environment,
    std::function<std::optional<AgentRow>(const QString&)> agent, PromptValidator::ChooseAdapter target,
    std::function<void(const RelayMessage&)> send, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_environment(std::move(environment))
    , m_agent(std::move(agent))
    , m_target(std::move(target))
    , m_send(std::move(send))
{ }

PromptAdapter::Confirm PhonePrompts::confirmation(const AgentRow& row, const Environment& environment)
{
    return [alive = environment.alive, probe = environment.probe, pid = row.pid, startSec = row.startSec,
               sessionId = row.claudeSessionId(), paneKey = row.orcaPaneKey()]() -> std::optional<PromptBlock> {
        if (!alive || !alive(pid, startSec))
            return PromptBlock::unknownAgent;
        const std::optional<ClaudeSession> session = probe.session ? probe.session(pid) : std::nullopt;
        if (!session || !sessionId || session->sessionId != *sessionId)
            return PromptBlock::unknownState;
        if (session->status == ClaudeSession::Status::waiting)
            return PromptBlock::inDialog;
        if (paneKey && probe.orca) {
            const std::optional<OrcaAgentState> orca = probe.orca(*paneKey);
            if (orca && orca->awaitsUser())
                return PromptBlock::inDialog;
        }
        return std::nullopt;
    };
}

void PhonePrompts::answer(const QString& requestId, std::optional<PromptBlock> problem, bool queued)
{
    RelayMessage::PromptResult result;
    result.requestId = requestId;
    result.ok = !problem;
    if (problem)
        result.error = rawValue(*problem);
    else if (queued)
        result.queued = true;
    m_send(result);
}

Task<void> PhonePrompts::prompt(RelayMessage::Prompt request)
{
    // The gate judges a prompt by when it came, not by when reading the
    // agent's state ended: two that came together are never both typed,
    // however long one reading takes.
    const QDateTime arrived = m_environment.now();
    const std::optional<AgentRow> row = m_agent(request.targetId);
    std::optional<FreshState> fresh;
    if (row && m_settings.mobileChatEnabled() && m_settings.mobilePromptsEnabled()) {
        const QFuture<FreshState> reading
            = runInBackground([probe = m_environment.probe, row = *row] { return probe.fresh(row, true); });
        const auto waitForReading = awaitFuture(reading, this);
        fresh = co_await waitForReading;
    }

    // The text is checked as the phone sent it: one holding escape sequences
    // or control characters is refused rather than typed as another text.
    // The adapters still clean what they type, as a last guard.
    const std::variant<PromptValidator::Accepted, PromptBlock> checked = m_validator.validate(request, row, fresh,
        m_settings.mobileChatEnabled(), m_settings.mobilePromptsEnabled(), arrived, m_target);
    if (const PromptBlock* block = std::get_if<PromptBlock>(&checked)) {
        answer(request.requestId, *block, false);
        co_return;
    }
    const PromptValidator::Accepted accepted = std::get<PromptValidator::Accepted>(checked);
    if (m_typing.contains(request.targetId)) {
        answer(request.requestId, PromptBlock::rateLimited, false);
        co_return;
    }
    if (!m_environment.alive || !m_environment.alive(row->pid, row->startSec)) {
        answer(request.requestId, PromptBlock::unknownAgent, false);
        co_return;
    }

    m_typing.insert(request.targetId);
    // One typing thread for everything typed from the phone, so two
    // terminals never take keys at the same time. The last check runs before
    // anything is pasted, and again where the terminal submits: a dialog
    // that opened meanwhile gets no text. Nothing is pasted into an input
    // line that already holds text. What the agent shows at the submit is
    // noted there, so that its taking the text can be seen afterwards.
    const QFuture<std::optional<PromptBlock>> typing = runInBackground(
        [adapter = accepted.adapter, text = accepted.text, queued = accepted.queued,
            confirm = confirmation(*row, m_environment), probe = m_environment.probe, pid = row->pid,
            wait = m_environment.submitWait, every = m_environment.submitEvery]() -> std::optional<PromptBlock> {
            if (!adapter)
                return PromptBlock::noTerminal;
            if (const std::optional<PromptBlock> reason = confirm())
                return reason;
            if (const std::optional<PromptBlock> reason = PromptSubmission::ready(*adapter, queued))
                return reason;
            const PromptSubmission::SessionReader session
                = [probe, pid] { return probe.session ? probe.session(pid) : std::nullopt; };
            PromptSubmission::Before before;
            const PromptAdapter::Confirm lastCheck = [&]() -> std::optional<PromptBlock> {
                if (const std::optional<PromptBlock> reason = confirm())
                    return reason;
                before = PromptSubmission::before(*adapter, session);
                return std::nullopt;
            };
            if (const std::optional<PromptBlock> problem = adapter->send(text, lastCheck))
                return problem;
            return PromptSubmission::outcome(*adapter, session, before, queued, wait, every);
        },
        sharedPool("phone-typing", 1));
    const auto waitForTyping = awaitFuture(typing, this);
    const std::optional<PromptBlock> problem = co_await waitForTyping;
    m_typing.remove(request.targetId);

    onPrompt(Sent {row->label(), accepted.text, problem});
    answer(request.requestId, problem, accepted.queued);
}

} // namespace pomarel
