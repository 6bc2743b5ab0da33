/*
 * Holds plugin requests open while a phone may answer them. receive() either lets an event go at
 * once or stores it in m_held with its connection and an expiry timer, and announces it through
 * onChange(). An entry leaves the list through take(), either because answer() delivers a reply or
 * because finish() releases it without one on timeout, on a lost connection or from releaseAll().
 */
#include "Services/Asks/PluginAsks.h"

#include "Platform/BackgroundTask.h"
#include "Services/Hooks/HookConnection.h"
#include "Services/Asks/PendingAsks.h"

namespace pomarel {

PluginAsks::PluginAsks(Environment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{ }

PluginAsks::~PluginAsks() = default;

// Replies with no decision, which leaves the request to the agent's own terminal. Without a reason
// nothing is logged.
void PluginAsks::letGo(
    const AgentHookEvent& event, const std::optional<QString>& reason, const std::shared_ptr<HookReplying>& connection)
{
    if (reason) {
        qCDebug(hooksLog, "A %s %s is left to the terminal: %s", qPrintable(AgentHookEvent::rawValue(event.source)),
            qPrintable(event.event), qPrintable(*reason));
    }
    if (connection)
        connection->respond(std::nullopt);
}

void PluginAsks::receive(
    const AgentHookEvent& event, const std::optional<AgentRow>& agent, std::shared_ptr<HookReplying> connection)
{
    if (!offering()) {
        letGo(event, QStringLiteral("no phone may answer"), connection);
        return;
    }
    // The event must come from the same kind of agent as the row it was matched to; otherwise the
    // ask would appear under the wrong agent.
    if (!agent || agent->kind != PluginAsk::agentKind(event.source)) {
        letGo(event, std::nullopt, connection);
        return;
    }
    const QString askId = PendingAsks::newID();
    auto read = PluginAsk::read(event, askId, m_environment.now());
    if (const auto* notOffered = std::get_if<PluginAsk::NotOffered>(&read)) {
        letGo(event, notOffered->description(), connection);
        return;
    }
    const PluginAsk& plugin = std::get<PluginAsk>(read);
    const Member member = agent->member();
    // A repeated request is let go on its new connection only; the entry held first keeps its own
    // connection and timer. The id is compared per member, so two agents may use the same one.
    for (const Held& entry : m_held) {
        if (entry.member == member && entry.plugin.requestId == plugin.requestId) {
            letGo(event, QStringLiteral("it is held already"), connection);
            return;
        }
    }
    Held entry {plugin, member, agent->label(), connection, new BootTimer(m_environment.bootClock, this)};
    // The callbacks carry the id and not an index, because indexes shift as entries leave;
    // finish() ignores an id that is already gone.
    connect(entry.expiry, &BootTimer::timeout, this, [this, askId] { finish(askId); });
    entry.expiry->start(m_environment.hold);
    m_held.append(entry);
    connection->onGone(this, [this, askId] { finish(askId); });
    onChange(member, plugin.ask);
}

qsizetype PluginAsks::indexOf(const QString& askId) const
{
    for (qsizetype i = 0; i < m_held.size(); ++i) {
        if (m_held[i].plugin.ask.askId == askId)
            return i;
    }
    return -1;
}

// Needs a valid index. The entry is out of the list before onChange() runs, so a listener that
// looks it up no longer finds it. The caller must still reply on the returned connection.
PluginAsks::Held PluginAsks::take(qsizetype index)
{
    Held entry = m_held.takeAt(index);
    if (entry.expiry)
        delete entry.expiry.data();
    onChange(entry.member, std::nullopt);
    return entry;
}

void PluginAsks::finish(const QString& askId)
{
    const qsizetype index = indexOf(askId);
    if (index < 0)
        return;
    take(index).connection->respond(std::nullopt);
}

// New entries go to the end, so with several held for one member this gives the oldest.
std::optional<RelayMessage::PendingAsk> PluginAsks::current(const Member& member) const
{
    for (const Held& entry : m_held) {
        if (entry.member == member)
            return entry.plugin.ask;
    }
    return std::nullopt;
}

bool PluginAsks::holds(const QString& askId) const
{
    return indexOf(askId) >= 0;
}

// Changes nothing. An unknown ask or another member is stale; a choice that breaks the rules, or
// whose encoded reply is missing or too large for the connection, is invalid and leaves the ask
// held for another try.
std::optional<AnswerRefusal> PluginAsks::check(
    const QString& askId, const std::optional<Member>& member, const RelayMessage::AnswerChoice& choice) const
{
    const qsizetype index = indexOf(askId);
    if (index < 0 || !member || *member != m_held[index].member)
        return AnswerRefusal::stale;
    const PluginAsk& plugin = m_held[index].plugin;
    if (AnswerRules::validate(choice, plugin.ask))
        return AnswerRefusal::invalid;
    const auto reply = plugin.decision(choice);
    if (!reply || reply->size() > HookConnection::maxReplyBytes)
        return AnswerRefusal::invalid;
    return std::nullopt;
}

QFuture<AnswerResult> PluginAsks::answer(
    const QString& askId, const std::optional<Member>& member, const RelayMessage::AnswerChoice& choice)
{
    if (const auto refusal = check(askId, member, choice))
        return QtFuture::makeReadyFuture(AnswerResult::failure(*refusal));
    const qsizetype index = indexOf(askId);
    const auto reply = index < 0 ? std::nullopt : m_held[index].plugin.decision(choice);
    if (!reply)
        return QtFuture::makeReadyFuture(AnswerResult::failure(AnswerRefusal::stale));
    // Taken out before delivery, so a second answer to the same ask is refused as stale instead of
    // being sent twice.
    const Held entry = take(index);
    const char* kind = entry.plugin.isQuestion() ? "question" : "permission";
    // The label is copied into the callback because the entry ends with this function, while
    // delivery may finish later.
    return whenFinished(entry.connection->deliver(*reply), this, [label = entry.label, kind](bool delivered) {
        if (delivered)
            return AnswerResult::success(label);
        qCDebug(hooksLog, "An answer to a %s did not reach the agent", kind);
        return AnswerResult::failure(AnswerRefusal::stale);
    });
}

void PluginAsks::releaseAll()
{
    // The ids are collected first, since finish() removes entries from the list being walked.
    QStringList ids;
    for (const Held& entry : m_held)
        ids.append(entry.plugin.ask.askId);
    for (const QString& id : ids)
        finish(id);
}

} // namespace pomarel
