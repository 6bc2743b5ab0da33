/*
 * Serves the phone's requests about the one conversation that is open. open() and close() replace
 * the shared state in m_open and raise m_generation. history() and skills() are coroutines that
 * check that state, wait for a read done elsewhere, and answer through m_send. As the state can
 * change during the wait, history() compares what it noted before with what holds afterwards.
 */
#include "Services/Mobile/PhoneConversations.h"

#include "Model/AgentRow.h"
#include "Platform/BackgroundTask.h"
#include "Services/AppSettings.h"
#include "Services/Mobile/Transcript/SkillCatalog.h"
#include "Services/Mobile/Transcript/TranscriptSessionActor.h"

#include <QDateTime>
#include <QDir>

namespace pomarel {

PhoneConversations::Environment PhoneConversations::Environment::live()
{
    // The clock gives seconds with a fraction, so 1500 ms becomes 1.5.
    return {
        [](const std::optional<QString>& cwd) { return SkillCatalog::list(cwd, QDir::homePath()); },
        [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; },
        PromptTargets(),
    };
}

PhoneConversations::PhoneConversations(AppSettings& settings, Environment environment,
    std::function<std::optional<AgentRow>(const QString&)> agent, std::function<void(const RelayMessage&)> send,
    QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_environment(std::move(environment))
    , m_agent(std::move(agent))
    , m_send(std::move(send))
{ }

PhoneConversations::~PhoneConversations() = default;

void PhoneConversations::open(Open conversation)
{
    // close() raises the generation too, so opening moves it on by two. Only the difference from a
    // noted number matters, not the step.
    close();
    ++m_generation;
    m_open = std::move(conversation);
}

void PhoneConversations::close()
{
    ++m_generation;
    m_open.reset();
}

PromptValidator::Target PhoneConversations::target(const AgentRow& row) const
{
    // The open conversation keeps the target chosen at its start, even if the environment would
    // now choose another for the same agent.
    if (m_open && m_open->member == row.member())
        return m_open->target;
    return m_environment.target(row);
}

void PhoneConversations::refuseHistory(const RelayMessage::GetHistory& request, const QString& code)
{
    m_send(RelayMessage::History::failure(request.targetId, code, true, m_environment.now()));
}

// The request is taken by value because the coroutine still reads it after the wait, when a
// caller's object could be gone. Refusals are sent at once; a conversation that changes during the
// read gets no answer at all.
Task<void> PhoneConversations::history(RelayMessage::GetHistory request)
{
    if (!m_settings.mobileChatEnabled()) {
        refuseHistory(request, QStringLiteral("disabled"));
        co_return;
    }
    if (!m_open) {
        refuseHistory(request, QStringLiteral("unknown_agent"));
        co_return;
    }
    const std::optional<qint64> before = request.cursor();
    // A cursor that yields no position is refused in the same way as a missing transcript.
    if (m_open->id != request.targetId || !m_open->transcript || !before) {
        refuseHistory(request, QStringLiteral("no_transcript"));
        co_return;
    }
    // These are copied before the wait, since m_open may be empty or hold another conversation
    // afterwards.
    const quint64 generation = m_generation;
    const QString token = m_open->token;
    // The actor is held for the read: a close meanwhile drops only our copy.
    const std::shared_ptr<TranscriptSessionActor> transcript = m_open->transcript;
    const TranscriptSession::Page page = co_await awaitFuture(transcript->page(quint64(*before)), this);
    // If generation 4 was noted and the same agent was reopened, the number is now 6 and the old
    // page is dropped. The setting is read again because chat may have been switched off
    // meanwhile.
    if (generation != m_generation || !m_settings.mobileChatEnabled() || !m_open || m_open->token != token)
        co_return;

    const QList<QList<RelayMessage::Entry>> batches = RelayMessage::batches(page.entries);
    for (qsizetype index = 0; index < batches.size(); ++index) {
        RelayMessage::History message;
        message.targetId = m_open->id;
        message.session = token;
        message.entries = batches[index];
        message.before = request.before;
        message.ts = m_environment.now();
        // Only the last batch is marked done. It also carries either the position of the next
        // older page or the mark that the conversation's start was reached, so the phone knows
        // whether to ask again.
        if (index == batches.size() - 1) {
            message.done = true;
            if (page.older)
                message.older = QString::number(*page.older);
            else
                message.start = true;
        }
        m_send(message);
    }
}

Task<void> PhoneConversations::skills(RelayMessage::GetSkills request)
{
    // Unlike history(), this sends no refusal when it cannot answer.
    if (!m_settings.mobileChatEnabled() || !m_open || m_open->id != request.targetId)
        co_return;
    const std::optional<AgentRow> row = m_agent(request.targetId);
    if (!row)
        co_return;
    // The future is made apart from the co_await: a lambda temporary inside
    // the awaited expression would be destroyed twice by the compiler.
    const QFuture<QList<RelayMessage::Skill>> reading
        = runInBackground([list = m_environment.skills, cwd = row->cwd] { return list(cwd); });
    const QList<RelayMessage::Skill> items = co_await awaitFuture(reading, this);
    m_send(RelayMessage::Skills::fitted(request.targetId, items));
}

} // namespace pomarel
