#pragma once

#include "Model/ProcessKey.h"
#include "Platform/Task.h"
#include "Services/Asks/AgentAsk.h"
#include "Services/Phone/ChatAccess.h"
#include "Services/Phone/PromptTargets.h"
#include "Services/Transcript/TranscriptSession.h"
#include "Shared/RelayMessage.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pomarel {

class AppSettings;
class PortMonitor;
struct AgentRow;
class TranscriptSessionActor;

// The phone's view of one Claude Code agent's conversation: at most one is
// open at a time. Subscribing sends the agent's transcript as pages of
// entries (or, for a phone that holds part of it, only what is newer); while
// it is open a poll loop follows the agent, sending new entries and changes
// of its state as deltas, or its terminal's screen while no transcript can
// be read, and it answers the phone's requests for older pages and for
// skills. It also says, for every agent row, what the phone may do with that
// agent's conversation. Main thread only; files, the session state and the
// terminal are read off it, and every step that waited checks that the
// conversation it belongs to is still the open one before it sends or
// stores anything.
class PhoneConversations : public QObject {
    Q_OBJECT

public:
    struct Environment {
        // The transcript file of a Claude Code session; nothing when none is
        // found. Called off the main thread.
        std::function<std::optional<QString>(const QString& sessionId)> transcript;
        // Reads an agent's Claude Code session and Orca pane afresh; off the
        // main thread.
        WaitProbe probe;
        // The skills and slash commands offered in `cwd`; called off the
        // main thread.
        std::function<QList<RelayMessage::Skill>(const std::optional<QString>& cwd)> skills;
        std::function<double()> now; // seconds since 1970
        // The adapter that types a prompt into a row's terminal, or why there
        // is none; main thread only.
        PromptValidator::ChooseAdapter target = PromptTargets();
        // The pause between two looks at the open conversation's agent.
        std::chrono::milliseconds tick {100};
        // The least time between two reads of the screen (or looks for the
        // transcript) of a conversation without transcript.
        std::chrono::milliseconds screenEvery {2000};

        // The user's home folder, the system clock and the installed tools.
        static Environment live();
    };

    // What the phone was last told about the open conversation's agent.
    struct State {
        QString status; // "waiting", "working", "ready", "idle", "paused"
        bool canPrompt = false;
        std::optional<PromptBlock> block;
        bool canReply = false;
        bool canApprove = false;
        std::optional<AgentAsk> asks;
        std::optional<RelayMessage::PendingAsk> ask;
        friend bool operator==(const State&, const State&) = default;
    };

    // The open conversation.
    struct Open {
        QString id; // the phone's agent id
        ProcessKey member; // the agent followed
        std::optional<QString> sessionId; // the Claude Code session followed
        QString token; // sent as "session"; empty while no transcript is found
        std::shared_ptr<TranscriptSessionActor> transcript; // none while no transcript is found
        // What types into the agent's terminal, as chosen when the
        // conversation started, and why it could not be typed into then.
        PromptValidator::Target target = PromptBlock::noTerminal;
        std::optional<PromptBlock> checked;
        std::optional<State> told;
        std::optional<FreshState> fresh;
        std::optional<QString> screen; // the screen text last sent
        std::optional<std::chrono::steady_clock::time_point> lookedAt;
    };

    // `agent`: the row behind a phone id; `send`: to the phone; `ask`: the
    // held ask the phone should see for an agent.
    PhoneConversations(PortMonitor& monitor, AppSettings& settings, Environment environment,
        std::function<std::optional<AgentRow>(const QString& phoneId)> agent,
        std::function<void(const RelayMessage&)> send,
        std::function<std::optional<RelayMessage::PendingAsk>(const ProcessKey&)> ask, QObject* parent = nullptr);
    ~PhoneConversations() override;

    // Told whenever what the phone may do changed on its own (the open
    // conversation ended because chat went off).
    std::function<void()> onAccessChange = [] {};

    // What the phone may do with `row`'s conversation.
    ChatAccess access(const AgentRow& row) const;
    // Opens the conversation of the request's agent, ending any other, and
    // sends its transcript (only what is newer than the phone holds when it
    // holds the current session); one error history when it cannot.
    Task<void> subscribe(RelayMessage::Subscribe request);
    // Ends the open conversation; nothing is sent.
    void close();
    // With chat switched off the open conversation ends with "disabled".
    void settingsChanged();
    const std::optional<Open>& current() const { return m_open; }

    // Answers with the page before the request's position, as one or more
    // history batches, or with one error history; nothing when the
    // conversation was closed or replaced while the page was read.
    Task<void> history(RelayMessage::GetHistory request);
    // Answers with the skills of the open conversation's agent; nothing for
    // any other agent, or with chat switched off.
    Task<void> skills(RelayMessage::GetSkills request);

    // What types a prompt into `row`'s terminal: the open conversation's
    // choice when it follows that agent, else the environment's.
    PromptValidator::Target target(const AgentRow& row) const;

    // The conversation token of a Claude Code session: 16 lowercase
    // hexadecimal characters; the phone never sees the session id.
    static QString token(const QString& sessionId);

private:
    struct Holding {
        QString session;
        qint64 since = 0;
    };
    struct Change {
        State state;
        std::optional<RelayMessage::AskUpdate> ask;
    };

    ChatAccess live(const AgentRow& row, const Open& open) const;
    // What the phone may do with `row`'s conversation, given its terminal's
    // adapter (asked only when the phone may view it), what the adapter's
    // check said and the Claude Code session's status; no status.
    ChatAccess grant(const AgentRow& row, const std::function<PromptValidator::Target()>& target,
        const std::optional<PromptBlock>& checked, std::optional<ClaudeSession::Status> session) const;
    // The agent's session and Orca state, read afresh off the main thread.
    QFuture<FreshState> readFresh(const AgentRow& row) const;
    // The transcript file of a session, looked for off the main thread.
    QFuture<std::optional<QString>> locate(const QString& sessionId) const;
    // Loads the conversation `open` of `row` afresh and sends it; answers the
    // conversation as loaded.
    Task<Open> start(Open open, AgentRow row, std::optional<Holding> holding, quint64 generation);
    Task<void> restart(Open open, AgentRow row, quint64 generation);
    void tellState(const AgentRow& row, bool force);
    std::optional<Change> changedState(const AgentRow& row, bool force);
    void sendDelta(const QList<RelayMessage::Entry>& entries, const Open& open, const std::optional<State>& state,
        const std::optional<RelayMessage::AskUpdate>& ask,
        const std::optional<QList<RelayMessage::Subagent>>& subagents);
    // Sends `entries` as history batches, `reset` on the first, `done` on the
    // last; the `page` they come from marks the last batch with where it
    // begins; `before` answers a page request.
    void sendHistory(const QString& id, const QString& token, const QList<RelayMessage::Entry>& entries, bool reset,
        const std::optional<TranscriptSession::Page>& page = std::nullopt,
        const std::optional<QString>& before = std::nullopt);
    void sendError(const QString& id, const QString& code, bool answersPage = false);

    // The poll loop: a look `tick` after the last one ended, while `loop`
    // is the one running.
    void arm(quint64 loop);
    Task<void> look();
    bool isTime(Open& open) const;
    // Reads the screen of `open`'s terminal; the text sent, when it changed.
    Task<std::optional<QString>> readScreen(Open open, quint64 generation);

    PortMonitor& m_monitor;
    AppSettings& m_settings;
    Environment m_environment;
    std::function<std::optional<AgentRow>(const QString&)> m_agent;
    std::function<void(const RelayMessage&)> m_send;
    std::function<std::optional<RelayMessage::PendingAsk>(const ProcessKey&)> m_ask;
    std::optional<Open> m_open;
    // The running poll loop; 0 when none runs.
    quint64 m_loop = 0;
    quint64 m_loops = 0;
    // Grows with every close and every subscribe that passes its checks; a
    // step that waited compares it.
    quint64 m_generation = 0;
};

} // namespace pomarel
