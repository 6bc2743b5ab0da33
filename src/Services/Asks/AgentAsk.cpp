/*
 * Works out what a waiting agent waits for by weighing two readings, a Claude Code session and an
 * Orca pane. WaitEvidences turns each reading into a WaitEvidence, and AgentWaits::assess ranks
 * the two into one AgentWait. stored() feeds it the readings a row already holds, while
 * WaitProbe::read() takes fresh ones through its two functions, which standard() points at the
 * session file and the shared status cache. The lock in OrcaStatusCache lets worker threads share
 * one reader.
 */
#include "Services/Asks/AgentAsk.h"

#include "Platform/BackgroundTask.h"
#include "Platform/ForeignFile.h"
#include "Services/Agents/ClaudeSessionReader.h"

#include <QRegularExpression>

namespace pomarel {

namespace {

// Lower-cased, letters and numbers only: "Exit_Plan Mode" -> "exitplanmode".
QString simple(const QString& text)
{
    QString out;
    for (const QChar c : text.toLower()) {
        if (c.isLetterOrNumber())
            out.append(c);
    }
    return out;
}

} // namespace

namespace WaitEvidences {

bool isQuestionTool(const QString& name)
{
    // Comparing prefixes of the simplified name lets "AskUserQuestion" and "ask_user" both pass.
    // "ask_question" becomes "askquestion" and fits no prefix, so stored() and read() test for
    // that tool themselves.
    const QString simplified = simple(name);
    for (const auto prefix : {u"askuserquestion", u"askuser", u"requestuserinput", u"question"}) {
        if (simplified.startsWith(QStringView(prefix)))
            return true;
    }
    return false;
}

WaitEvidence words(const std::optional<QString>& words)
{
    // A missing text becomes empty and ends as unrecognised. After "approve " the first word
    // decides: "Approve Bash: ls" gives the token "bash" and so permission, while "approve plan"
    // gives plan.
    const QString text = words.value_or(QString()).toLower().simplified();
    if (text.startsWith(u"approve ")) {
        QString token = text.mid(8);
        const qsizetype end = token.indexOf(QRegularExpression(QStringLiteral("[\\s:]")));
        if (end >= 0)
            token.truncate(end);
        if (token == u"plan" || simple(token).startsWith(u"exitplanmode"))
            return WaitEvidence::plan;
        if (token == u"question" || isQuestionTool(token))
            return WaitEvidence::question;
        return WaitEvidence::permission;
    }
    if (text.startsWith(u"permission prompt"))
        return WaitEvidence::permission;
    if (text.startsWith(u"input needed") || text.startsWith(u"answer") || isQuestionTool(text))
        return WaitEvidence::question;
    if (text.startsWith(u"plan") || simple(text).startsWith(u"exitplanmode"))
        return WaitEvidence::plan;
    return WaitEvidence::unrecognised;
}

WaitEvidence of(const OrcaAgentState& state)
{
    // A pane that does not await the user is over whatever tool it still names, so this test has
    // to come before the tool is looked at.
    if (!state.awaitsUser())
        return WaitEvidence::over;
    if (!state.toolName || state.toolName->isEmpty())
        return WaitEvidence::unrecognised;
    if (simple(*state.toolName).startsWith(u"exitplanmode"))
        return WaitEvidence::plan;
    if (isQuestionTool(*state.toolName))
        return WaitEvidence::question;
    // Only a blocked or waiting phase can count as permission, and a hook event other than
    // PermissionRequest rules it out; an absent event does not.
    if (state.phase != OrcaAgentState::Phase::blocked && state.phase != OrcaAgentState::Phase::waiting)
        return WaitEvidence::unrecognised;
    if (!state.hookEvent || *state.hookEvent == u"PermissionRequest")
        return WaitEvidence::permission;
    return WaitEvidence::unrecognised;
}

} // namespace WaitEvidences

std::optional<AgentAsk> agentAskFromRaw(const QString& raw)
{
    if (raw == u"question")
        return AgentAsk::question;
    if (raw == u"plan")
        return AgentAsk::plan;
    return std::nullopt;
}

QString rawValue(AgentAsk ask)
{
    return ask == AgentAsk::question ? QStringLiteral("question") : QStringLiteral("plan");
}

namespace AgentWaits {

AgentWait assess(const SessionRead& session, const std::optional<OrcaAgentState>& orca)
{
    // Left empty when the session cannot be read, so it equals no evidence below and Orca decides
    // alone.
    std::optional<WaitEvidence> fromSession;
    switch (session.kind()) {
    case SessionRead::Kind::waiting:
        fromSession = WaitEvidences::words(session.words());
        break;
    // A session with another id, or one that is not waiting, counts as over, which also overrules
    // a permission reading from Orca.
    case SessionRead::Kind::other:
    case SessionRead::Kind::notWaiting:
        fromSession = WaitEvidence::over;
        break;
    case SessionRead::Kind::unavailable:
        break;
    }
    const std::optional<WaitEvidence> fromOrca = orca ? std::optional(WaitEvidences::of(*orca)) : std::nullopt;
    const auto either = [&](WaitEvidence evidence) { return fromSession == evidence || fromOrca == evidence; };

    // The order is the rule here. Plans and questions win over an ended wait from the other
    // source; after that, over beats permission, so a session saying permission with Orca saying
    // over gives unconfirmed. An unrecognised session also blocks Orca's permission.
    if (fromSession == WaitEvidence::plan)
        return AgentWait::plan;
    if (either(WaitEvidence::question))
        return AgentWait::question;
    if (fromOrca == WaitEvidence::plan)
        return AgentWait::plan;
    if (either(WaitEvidence::over))
        return AgentWait::unconfirmed;
    if (fromSession == WaitEvidence::permission)
        return AgentWait::permission;
    if (fromSession == WaitEvidence::unrecognised)
        return AgentWait::unconfirmed;
    if (fromOrca == WaitEvidence::permission)
        return AgentWait::permission;
    return AgentWait::unconfirmed;
}

AgentWait stored(const AgentRow& row)
{
    if (row.toolCall && row.toolCall->tool == u"ask_question")
        return AgentWait::question;
    return assess(row.sessionRead(), row.orcaState());
}

} // namespace AgentWaits

SessionRead FreshState::sessionRead(const AgentRow& row) const
{
    if (row.kind != AgentKind::claude || !session)
        return SessionRead::unavailable();
    // Ids are compared only when the row has one; a row without an id accepts the session found
    // for its pid.
    if (row.claudeSessionId() && *row.claudeSessionId() != session->sessionId)
        return SessionRead::other();
    if (!session->status)
        return SessionRead::unavailable();
    switch (*session->status) {
    case ClaudeSession::Status::busy:
    case ClaudeSession::Status::shell:
    case ClaudeSession::Status::idle:
        return SessionRead::notWaiting();
    case ClaudeSession::Status::waiting:
        return SessionRead::waiting(session->waitingFor);
    }
    return SessionRead::unavailable();
}

WaitProbe WaitProbe::standard()
{
    WaitProbe probe;
    probe.session = [directory = ClaudeSessionReader::defaultDirectory()](qint32 pid) -> std::optional<ClaudeSession> {
        const auto bytes = ForeignFile::readRegularFile(
            directory + u'/' + QString::number(pid) + QStringLiteral(".json"), ClaudeSessionReader::maxFileBytes);
        return bytes ? ClaudeSessionReader::parse(*bytes) : std::nullopt;
    };
    probe.orca = [](const QString& paneKey) { return OrcaStatusCache::shared().state(paneKey); };
    return probe;
}

FreshState WaitProbe::fresh(const AgentRow& row, bool readOrca) const
{
    FreshState state;
    // An unset function leaves its half of the state empty; calling an empty std::function would
    // throw.
    if (row.kind == AgentKind::claude && session)
        state.session = session(row.pid);
    if (readOrca && row.orcaPaneKey() && orca)
        state.orca = orca(*row.orcaPaneKey());
    return state;
}

AgentWait WaitProbe::read(const AgentRow& row) const
{
    const FreshState state = fresh(row, true);
    if (row.toolCall && row.toolCall->tool == u"ask_question")
        return AgentWait::question;
    return AgentWaits::assess(state.sessionRead(row), state.orca);
}

QFuture<AgentWait> WaitProbe::wait(const AgentRow& row) const
{
    // The probe and the row are captured by value, so the caller may drop both before the worker
    // runs.
    return runInBackground([probe = *this, row] { return probe.read(row); });
}

OrcaStatusCache& OrcaStatusCache::shared()
{
    static OrcaStatusCache cache(OrcaStatusReader::defaultURL());
    return cache;
}

OrcaStatusCache::OrcaStatusCache(QString path)
{
    m_reader.url = std::move(path);
}

std::optional<OrcaAgentState> OrcaStatusCache::state(const QString& paneKey)
{
    // Guards m_reader while it reads and decodes; the state returned is a copy that outlives the
    // lock.
    std::lock_guard guard(m_lock);
    const auto states = m_reader.states();
    const auto found = states.constFind(paneKey);
    if (found == states.constEnd())
        return std::nullopt;
    return *found;
}

} // namespace pomarel
