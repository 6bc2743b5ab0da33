#pragma once

#include "Model/AgentRow.h"
#include "Model/ClaudeSession.h"
#include "Model/OrcaAgentState.h"
#include "Services/Agents/OrcaStatusReader.h"

#include <QFuture>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>

namespace pomarel {

// What one source (a Claude Code session or an Orca pane) says a waiting
// agent waits for.
enum class WaitEvidence {
    permission,
    question,
    plan,
    unrecognised, // it waits for something not classified
    over, // it no longer waits
};

namespace WaitEvidences {
// The evidence of a session's words for what it waits for.
WaitEvidence words(const std::optional<QString>& words);
// Whether a tool name is one through which an agent asks the user a question.
bool isQuestionTool(const QString& name);
// The evidence of an Orca pane state.
WaitEvidence of(const OrcaAgentState& state);
} // namespace WaitEvidences

// What a waiting agent waits for, from both sources together. `permission`
// comes only from a reading that shows a permission prompt; nothing known
// gives `unconfirmed`, never a guess.
enum class AgentWait { permission, question, plan, unconfirmed };

// The kind of answerable ask an agent shows, as the phone conversation keeps it.
enum class AgentAsk { question, plan };
std::optional<AgentAsk> agentAskFromRaw(const QString& raw);
QString rawValue(AgentAsk ask);

namespace AgentWaits {
AgentWait assess(const SessionRead& session, const std::optional<OrcaAgentState>& orca);
// The wait of a row as it was last refreshed.
AgentWait stored(const AgentRow& row);
} // namespace AgentWaits

// The two readings for one row.
struct FreshState {
    std::optional<ClaudeSession> session;
    std::optional<OrcaAgentState> orca;

    SessionRead sessionRead(const AgentRow& row) const;
};

// Reads a row's session and Orca pane afresh and says what it waits for.
struct WaitProbe {
    // Both are called on a worker thread and must be safe there.
    std::function<std::optional<ClaudeSession>(qint32 pid)> session;
    std::function<std::optional<OrcaAgentState>(const QString& paneKey)> orca;

    // Claude Code's session file of the pid, and the shared Orca reader.
    static WaitProbe standard();

    FreshState fresh(const AgentRow& row, bool readOrca) const;
    // What the row waits for, read now; blocks while it reads.
    AgentWait read(const AgentRow& row) const;
    // Reads on a worker thread; the future ends there.
    QFuture<AgentWait> wait(const AgentRow& row) const;
};

// One locked reader of Orca's status file shared by every caller, so the file
// is decoded again only after it changed.
class OrcaStatusCache {
public:
    static OrcaStatusCache& shared();
    explicit OrcaStatusCache(QString path);
    std::optional<OrcaAgentState> state(const QString& paneKey);

private:
    std::mutex m_lock;
    OrcaStatusReader m_reader;
};

} // namespace pomarel
