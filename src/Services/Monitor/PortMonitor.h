#pragma once

#include "Model/AgentProcess.h"
#include "Model/AgentRow.h"
#include "Model/AgentToolCall.h"
#include "Model/ClaudeSession.h"
#include "Model/Container.h"
#include "Model/KillState.h"
#include "Model/OrcaAgentState.h"
#include "Model/PortRow.h"
#include "Model/ProcessDetails.h"
#include "Model/RecentActionLog.h"
#include "Model/StartClock.h"
#include "Model/TerminalLocator.h"
#include "Model/UsageSnapshot.h"
#include "Model/UserAlert.h"
#include "Model/WaitSnapshot.h"
#include "Platform/Calendar.h"
#include "Services/Processes/AgentController.h"
#include "Services/Agents/AgentDetector.h"
#include "Services/Hooks/AgentEventCenter.h"
#include "Services/Hooks/AgentHookEvent.h"
#include "Services/Hooks/AntigravityHookEvent.h"
#include "Services/Processes/CPUSampler.h"
#include "Services/Agents/ClaudeSessionReader.h"
#include "Services/Agents/ClaudeSessionWatch.h"
#include "Services/Hooks/HookRequest.h"
#include "Services/Codex/CodexDaemon.h"
#include "Services/Monitor/DisplayStatusDebouncer.h"
#include "Services/Ports/DockerScanner.h"
#include "Services/Ports/GitBranch.h"
#include "Services/Monitor/KeepAwake.h"
#include "Services/Agents/OrcaStatusReader.h"
#include "Services/Ports/PortScanner.h"
#include "Services/Processes/ProcessTable.h"
#include "Services/Processes/ProcessTableReader.h"
#include "Services/Ports/RowFlagger.h"
#include "Services/Monitor/SenderChains.h"
#include "Services/Team/ActivityTracker.h"
#include "Services/Usage/UsageHistoryStore.h"
#include "Services/Usage/UsageTracker.h"
#include "Services/Monitor/WaitTracker.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

namespace pomarel {

class AppSettings;
class HookReplying;

// The central model of agents, ports and usage: one object for the whole run,
// on the main thread. It refreshes itself in a loop (faster while a panel is on
// screen), publishes the agent rows, port rows and containers with their
// action states, and carries out the user's stops, jumps and resumes.
//
// Every published value has its own change signal, emitted only when an
// assignment really changed the value.
//
// Action states are keyed by process (pid and start second), so a state never
// outlives its process or attaches to a process that reused the pid.
class PortMonitor : public QObject {
    Q_OBJECT

public:
    // What the monitor does to the outside world, replaceable in tests. The
    // defaults (`live()`) act on this computer.
    struct Environment {
        // Listening sockets (lsof); runs in the background, never blocks.
        std::function<QFuture<PortScanner::Result>()> scanPorts;
        // `docker ps`; blocks, called from a background task.
        std::function<std::optional<QList<Container>>()> listContainers;
        // `docker stop|restart <id>`; blocks, called from a background task.
        std::function<bool(DockerScanner::Action, const QString&)> performContainerAction;
        // Brings a terminal to the front: nothing on success, else a short error text.
        std::function<QFuture<std::optional<QString>>(const TerminalLocator&)> jumpToTerminal;
        // Whether an application window other than the tray icon is on screen.
        std::function<bool()> panelWindowOnScreen;
        // A clock that keeps counting during suspend and never goes back.
        std::function<std::chrono::nanoseconds()> monotonicNow;
        // Wall-clock time.
        std::function<QDateTime()> now;
        // Calls `then` on the main thread after `delay` (the loop's sleep); the
        // live one counts time asleep (the boot clock).
        std::function<void(std::chrono::milliseconds delay, QObject* context, std::function<void()> then)> sleep;
        // The agent controller's environment; when absent the live one, with
        // paused processes kept in the application's settings.
        std::optional<AgentController::Environment> controller;
        // The hold that keeps the computer awake while agents work; when
        // absent, logind's on the system bus.
        std::function<std::unique_ptr<IdleSleepInhibitor>()> idleSleepInhibitor;
        // The port killer's grace period and poll interval.
        std::chrono::milliseconds killGracePeriod {3000};
        std::chrono::milliseconds killPollInterval {200};
        // Inert mode: no loop runs and no pass starts, so nothing of the
        // computer is listed or read.
        bool inert = false;
        // The user's calendar: where days and weeks begin.
        std::function<Calendar()> calendar = [] { return Calendar::current(); };
        // What process start seconds are counted on in this run; records of
        // earlier runs (turns handed over, today's waits) are brought onto it.
        std::function<StartClock()> startClock = [] { return StartClock::live(); };
        // The transcript folders usage is read from; when absent, Claude
        // Code's and Codex's in the home folder.
        std::optional<QString> claudeTranscripts;
        std::optional<QString> codexTranscripts;

        static Environment live();
    };

    PortMonitor(AppSettings& settings, UsageHistoryStore history, QObject* parent = nullptr);
    PortMonitor(AppSettings& settings, UsageHistoryStore history, Environment environment, QObject* parent = nullptr);
    ~PortMonitor() override;

    // ---- Published state ----------------------------------------------

    // Port rows of the last successful full pass.
    const QList<PortRow>& rows() const { return m_rows; }
    // Why the last process listing failed; none after a successful pass.
    const std::optional<QString>& lastError() const { return m_lastError; }
    // When the last successful full pass ended.
    const std::optional<QDateTime>& lastUpdated() const { return m_lastUpdated; }
    // Stop state per port process.
    const QHash<ProcessKey, KillState>& killStates() const { return m_killStates; }
    std::optional<KillState> killState(const PortRow& row) const;
    // The user's recent stops and kills, newest first.
    const RecentActionLog& recentActions() const { return m_recentActions; }
    bool isPanelOpen() const { return m_isPanelOpen; }
    // Agent rows with their resolved status.
    const QList<AgentRow>& agents() const { return m_agents; }
    // The same rows with CPU-decided statuses debounced: what the Agents tab shows.
    QList<AgentRow> displayedAgents() const;
    // Stop and jump state per agent process.
    const QHash<ProcessKey, KillState>& agentStates() const { return m_agentStates; }
    std::optional<KillState> agentState(const AgentRow& row) const;
    const QList<Container>& containers() const { return m_containers; }
    const QHash<QString, KillState>& containerStates() const { return m_containerStates; }
    std::optional<KillState> containerState(const QString& id) const;
    const WaitSnapshot& waits() const { return m_waits; }
    const ActivityTracker& activity() const { return m_activity; }
    const std::shared_ptr<const UsageSnapshot>& usage() const { return m_usage; }
    bool isKeepingAwake() const { return m_isKeepingAwake; }
    // Whether the budget rules paused this agent (pid and start second).
    bool isAutoPaused(const AgentRow& row) const;
    // Port rows of the dev group, and their summed memory.
    int devCount() const;
    quint64 devMemoryBytes() const;
    // Agent rows that wait for their user.
    int waitingCount() const;
    // Whether a panel is open and one of its windows is on screen.
    bool isPanelVisible() const;

    // Assign a published value; observers hear of it only when it changed.
    // The passes use these; an embedding or a test may hold a state with them.
    void setRows(const QList<PortRow>& rows);
    void setAgents(const QList<AgentRow>& agents);
    void setContainers(const QList<Container>& containers);
    void setWaits(const WaitSnapshot& waits);
    // Today's usage; observers hear of it only when it differs from the last.
    void setUsage(std::shared_ptr<const UsageSnapshot> usage);

    // ---- Callbacks wired by the application ------------------------------

    // Called on the main thread after each usage refresh.
    std::function<void(std::shared_ptr<const UsageSnapshot>)> onUsageRefresh
        = [](std::shared_ptr<const UsageSnapshot>) {};
    // Called after each full pass while the panel is visible.
    std::function<void()> onVisibleRefresh = [] {};
    // Posts an alert to the user (set by the application to the notifier).
    std::function<void(const UserAlert&)> postAlert = [](const UserAlert&) {};
    // Asks that arrive from agent plugins; absent until the hook server runs.
    std::function<void(const AgentHookEvent&, std::optional<AgentRow>, std::shared_ptr<HookReplying>)> onAgentAsk;

    // ---- Owned services --------------------------------------------------

    KeepAwake& keepAwake() { return m_keepAwake; }
    AgentController& agentController() { return *m_agentController; }
    const UsageHistoryStore& history() const { return m_history; }
    AgentEventCenter& events() { return *m_events; }

    // ---- Refresh loop ----------------------------------------------------

    // Starts the refresh loop once; later calls do nothing.
    void start();
    // One more (true) or one fewer (false) panel presentation open.
    void setPanelOpen(bool open);
    // A full pass now, or one more after the running pass. The future ends
    // when that pass has ended, so what it found is in place.
    QFuture<void> refresh();
    // The computer woke from sleep: every boot-clock deadline is checked
    // again, the loop's sleep among them, so time asleep counts.
    void computerWoke();

    // ---- Agent events ----------------------------------------------------

    // A URL opened with the program; a URL that is not an agent event is ignored.
    void handleAgentEvent(const QUrl& url);
    // Messages of the hook socket, each with the connection it came on.
    void handleAgentHook(const AgentHookEvent& event, const std::shared_ptr<HookReplying>& connection);
    void handleAntigravityHook(const AntigravityHookEvent& event, const std::shared_ptr<HookReplying>& connection);
    // Claude Code's permission request for a dialog it is about to show: the
    // dialog's wait opens at once, whether or not a phone may answer it
    // (whoever holds the request is told apart). The request's sender is
    // known only while its hook still runs, and the hook ends as soon as it
    // is answered: `read` is called once its chain of processes has been
    // read, and answering the request waits for it.
    void handlePermissionRequest(const HookRequest& request, std::function<void()> read);
    // The chain of (pid, start second) from `pid` up to the first process, the
    // pid's own entry first, read from the stat files of the pid and its
    // parents. Touches no monitor state.
    static QList<ProcessKey> ancestry(qint32 pid);

    // ---- Hook, plugin, Codex and dialog events ----------------------------

    // Why a hook event counts for no agent.
    struct Unattributed {
        enum class Case {
            otherAgent, // the nearest agent on the sender's chain is of another kind
            noCaller, // the sender is unknown or gone
            noAgent, // no listed agent stands on the sender's chain
        };
        Case which = Case::noAgent;
        std::optional<AgentKind> kind; // otherAgent: the kind found
        // The reason in words, for the log.
        QString description() const;
        friend bool operator==(const Unattributed&, const Unattributed&) = default;
    };
    using Attribution = std::variant<AgentRow, Unattributed>;
    // The nearest row of `among` on `chain` (a sender and its ancestors, each
    // by pid and start second), when it is of `kind`.
    static Attribution attribute(const QList<ProcessKey>& chain, const QList<AgentRow>& among, const AgentKind& kind);
    static std::optional<AgentRow> antigravityAgent(const QList<ProcessKey>& chain, const QList<AgentRow>& among);
    // The kinds whose waits screenDialog() starts and ends.
    static const QSet<AgentKind>& dialogWaitKinds();
    // A change the Codex client reports for one of the rows it matched;
    // `wait`: the wait it opens or ends, when the client names it.
    void handleCodex(
        CodexDaemon::Change change, const AgentRow& agent, const std::optional<WaitSign>& wait = std::nullopt);
    // The Codex client found the agent's turn under way when it first heard
    // of its thread: a turn handed over at the last quit is taken up.
    void handleCodexUnderWay(const CodexDaemon::UnderWay& turn, const AgentRow& agent);
    // The Codex client names the server's request a wait of the agent is for
    // (see AgentEventCenter::noteWaitRequest()).
    void handleCodexWaitRequest(const WaitSign& request, const AgentRow& agent);
    // The server resolved the request a wait of the agent is for.
    void handleCodexWaitOver(const WaitSign& request, const AgentRow& agent);

    // A terminal dialog of the agent appeared (`shown`) or went away.
    void screenDialog(const AgentController::Member& agent, bool shown);
    // Brings the terminal of the agent that waited longest to the front;
    // false when no waiting agent has a known terminal.
    QFuture<bool> jumpToLongestWaiting();
    // Fetches task titles for the phone, whatever the panel shows.
    QFuture<void> refreshTaskTitlesForPhone();

    // ---- Agent actions ---------------------------------------------------

    QFuture<void> jumpToTerminal(const AgentRow& row);
    QFuture<void> openAgent(const AgentController::Member& agent);
    QFuture<void> resume(const AgentRow& row);
    QFuture<void> resume(const AgentController::Member& agent);
    // Pauses the agent's descendants, then refreshes.
    QFuture<void> pause(const AgentRow& row);
    // The processes a stop would signal, each as "name (pid)".
    QStringList stopPreview(const AgentRow& row) const;
    QFuture<void> stop(const AgentRow& row, bool force);
    void dismissAgentError(const AgentController::Member& agent);

    // ---- Port actions ----------------------------------------------------

    QFuture<void> kill(const PortRow& row, bool wholeGroup, bool force);
    QFuture<void> cleanUp(const QList<PortRow>& rows);
    // The killable dev rows of the row's project, in list order.
    static QList<PortRow> devRows(const PortRow& sameProjectAs, const QList<PortRow>& in);
    void dismissError(const PortRow& row);

    // ---- Container actions -----------------------------------------------

    QFuture<void> perform(DockerScanner::Action action, const Container& container);
    void dismissContainerError(const QString& id);

    // Writes the day record of `usage` (the last snapshot when null) when
    // history keeping is on and it changed since the last write; `force`
    // skips the minimum interval between writes. The record goes to the
    // snapshot's own day, also when `now` is already the next day. Writing
    // runs in the background, in order.
    void flushHistory(const UsageSnapshot* usage, bool force, const QDateTime& now);
    // At quit: the turns under way and the waits already announced go to a
    // file for the next copy (which reads it once at start), so that it
    // neither announces those waits again nor loses when the turns began.
    // `codexOwners`: the Codex sessions (by top thread) found on each agent's
    // terminal, which go with their agents' turns.
    void handOverTurns(const QDateTime& now, const std::map<QString, ProcessKey>& codexOwners = {});
    // Where that file is.
    static QString turnHandoverPath();
    // The Codex sessions the last copy found on its agents' terminals, once
    // its hand-over is read (codexOwnersRead() tells when).
    const std::map<QString, ProcessKey>& codexOwnersHandedOver() const { return m_codexOwnersHandedOver; }
    // Whether a usage update is being read now.
    bool isUpdatingUsage() const { return m_usageUpdating; }
    // Whether the run's first check of past days' records has finished.
    bool isBackfillDone() const { return m_backfillDone; }
    // The usage update's reading of transcripts, as it stands between updates.
    const UsageTracker& usageTracker() const { return m_usageTracker; }

Q_SIGNALS:
    void rowsChanged();
    void lastErrorChanged();
    void lastUpdatedChanged();
    void killStatesChanged();
    void recentActionsChanged();
    void isPanelOpenChanged();
    void agentsChanged();
    void agentStatesChanged();
    void containersChanged();
    void containerStatesChanged();
    void waitsChanged();
    // The Codex sessions the last copy found on its agents' terminals, read
    // with the turns it handed over (by top thread; agents as this copy
    // counts their start seconds).
    void codexOwnersRead(const std::map<QString, ProcessKey>& owners);
    void activityChanged();
    void usageChanged();
    void isKeepingAwakeChanged();
    void isRefreshingChanged();
    // An agent's hook told that its turn of work began or ended (a start or
    // stop agent-event URL); `arrived`: when the URL came to the program,
    // before its sender was looked up. A dialog the agent showed before then
    // is gone from its screen.
    void agentTurn(const pomarel::AgentController::Member& agent, std::chrono::steady_clock::time_point arrived);

private:
    void setAgentState(const ProcessKey& key, std::optional<KillState> state);
    void setKillState(const ProcessKey& key, std::optional<KillState> state);
    void setContainerState(const QString& id, std::optional<KillState> state);
    void recordAction(RecentAction action);

    // ---- Passes, agent update, waits, task titles, containers ---------------

    // One pass's reading of processes, agents and their resources, built off
    // the main thread from copies of the monitor's readers and caches, which
    // it carries back updated.
    struct Snapshot {
        ProcessTable table;
        QList<AgentProcess> agents;
        QHash<qint32, AgentTreeUsage> usage;
        QHash<qint32, ProcessDetails> portDetails; // full passes only
        AgentDetector::Cache cache;
        ProcessTableReader tableReader;
        GitBranch::Cache branches;
        OrcaStatusReader orcaReader;
        QHash<QString, OrcaAgentState> orcaStates;
        ClaudeSessionReader claudeReader;
        QHash<qint32, ClaudeSession> claudeSessions;
        // Working folders of port processes that no longer exist, so that
        // flagging the rows touches no file on the main thread.
        QSet<QString> missingFolders;
        // The table reader's read this pass made (0 for a pass that follows
        // trees), and the agents whose process or folder may differ from
        // what the reader's read before found: none when that is not known
        // (see AgentRowBuilder::rows).
        quint64 read = 0;
        std::optional<QSet<qint32>> changedAgents;
    };
    // An agent pass's evidence as the next pass compares with it: the read
    // it came from (0 for none), the agents and their tree samples, and the
    // rows built from them (as the pass published them: nothing after the
    // builder changes a row's lasting part).
    struct AgentPass {
        quint64 read = 0;
        QList<AgentProcess> agents;
        QHash<qint32, AgentTreeUsage> usage;
        QList<AgentRow> rows;
    };
    // `last` is the agent pass before, against which the agents' changes are
    // told (none: not told). The table comes from `tableReader`, which reads
    // again the port owners and `agentPids` with their trees, what changed
    // since its last read, and everything once its last full read is
    // `fullReadAge` old. With
    // `followed`, only those processes and their descendants are read
    // instead of the whole machine, and the detector cache and the table
    // reader come back as they went in (a partial table must not drop what
    // they know of the others).
    static Snapshot collect(const QSet<qint32>& portPids, quint32 currentUID, AgentDetector::Cache cache,
        GitBranch::Cache branches, OrcaStatusReader orcaReader, ClaudeSessionReader claudeReader,
        const QStringList& customAgents, const std::optional<QList<qint32>>& followed = std::nullopt,
        ProcessTableReader tableReader = {}, const QSet<qint32>& agentPids = {},
        std::chrono::nanoseconds fullReadAge = {}, const QSet<qint32>& afresh = {}, const AgentPass* last = nullptr);

    // The loop: `generation` tells a tick of the running loop from one of a
    // loop that was replaced.
    void restartLoop();
    void tick(quint64 generation);
    // The loop sleeps until the monotonic clock passes `deadline`: checked
    // when the sleep ends and when the computer wakes.
    void sleepUntil(quint64 generation, std::chrono::nanoseconds deadline);
    void endSleep(quint64 generation);
    // A full pass now, or one more after the running pass (then `done` at once).
    void fullRefresh(std::function<void()> done);
    // Full passes until no request is left, then `done`.
    void runFullPasses(std::function<void()> done);
    // An agents-only pass unless one is running, then `done`. With
    // `followed`, the pass reads only those processes' trees.
    void refreshAgents(std::function<void()> done, std::optional<QList<qint32>> followed = std::nullopt);
    // Waits (up to 3 s) for a running pass, then an agents-only pass.
    void refreshAgentsAfterCurrent(std::function<void()> done);
    void waitForPass(std::chrono::nanoseconds deadline, std::function<void()> then);
    // One pass; `includePorts` false for an agents-only pass.
    void refreshOnce(bool includePorts, std::function<void()> done);
    void agentsOnlyPass(std::function<void()> done, std::optional<QList<qint32>> followed = std::nullopt);
    // What every full pass runs, whether or not its port listing worked: the
    // usage schedule, then the visible-refresh callback while the panel shows.
    void runUsageSchedule();
    void collectThen(const QSet<qint32>& portPids, std::function<void(Snapshot)> then,
        std::optional<QList<qint32>> followed = std::nullopt);
    void finishFullPass(const LsofScan& scan, Snapshot snapshot, std::function<void()> done);
    void publishPorts(const LsofScan& scan, const Snapshot& snapshot);
    void updateAgents(const Snapshot& snapshot);
    void updateWaits(const QDateTime& now);
    // Agent rows marked and sorted by the wait update, with the waits made from them.
    struct MarkedAgents {
        QList<AgentRow> rows;
        WaitSnapshot waits;
    };
    // `rows` at the status their pass resolved, the agents the event centre
    // holds as waiting marked so, sorted for the list; the wait tracker
    // updated from them.
    MarkedAgents withWaits(QList<AgentRow> rows, const QDateTime& now);
    // The user's calendar as the last pass read it (read now before the first).
    const Calendar& passCalendar();
    // Assigns rows and waits together, then tells the observers of each that changed.
    void publishAgents(const MarkedAgents& marked);
    // The status the last pass resolved for the row's agent, before any wait marked it.
    AgentStatus resolvedStatus(const AgentRow& row) const;
    void refreshTaskTitlesIfDue(bool watched, std::function<void()> done);
    void refreshContainersIfDue(bool hostPresent, bool force, std::function<void()> done);
    // The usage schedule's steps, called where a full pass and the wait update
    // run them.
    void refreshUsageIfDue();
    void finishUsageUpdate(const UsageTracker& tracker, const std::shared_ptr<const UsageSnapshot>& snapshot,
        std::shared_ptr<UsageDays> pastDays);
    void applyBudgets(const UsageSnapshot& usage, const QDateTime& now);
    void updateHistory(const UsageSnapshot& usage, const QDateTime& now);
    void saveFinishedDayWaits(const QDateTime& now, const Calendar& calendar);
    void backfillHistory(const QDateTime& now);
    void sendWeeklyReportIfDue(const QDateTime& now);
    // Reads today's history record once at start and counts the waits it
    // holds (those before this run) in today's totals.
    void restoreTodayWaits();
    // Reads (and removes) what the copy before this one handed over at quit,
    // for the event centre.
    void takeOverTurns();
    bool m_todayWaitsRestored = false;
    // Day records built from today's waits.
    QList<DayAggregate::Wait> waitRows() const;
    bool anyAgentWorking() const;

    // The first agent row on a caller chain (a process and its ancestors,
    // nearest first) whose pid and start second match; none when no row does.
    std::optional<AgentRow> agentContaining(const QList<ProcessKey>& chain) const;
    // When an event names a process no listed agent owns (`chain`, the
    // sender and its ancestors): at most every 2 s refreshes the agents
    // (after any running pass) and then calls `then` with true; within 2 s
    // of the last such refresh calls it at once with false, unless such a
    // refresh still runs: then it calls `then` with true when that one ends.
    // Either way the next pass reads the chain's processes afresh.
    void refreshForUnownedSender(const QList<ProcessKey>& chain, std::function<void(bool refreshed)> then);
    // What the event centre reads of an agent row.
    AgentEventCenter::Agent eventAgent(const AgentRow& row) const;

    // Hook, plugin, Codex and dialog events (PortMonitorEvents.cpp).
    void settleAgentHook(
        const AgentHookEvent& event, const std::shared_ptr<HookReplying>& connection, const Attribution& attribution);
    // The row of `member` in `agents` now, by pid and start second.
    std::optional<AgentRow> currentAgent(const AgentController::Member& member) const;
    void apply(AgentHookEvent::Effect effect, const AgentRow& row);
    void apply(const AntigravityHookEvent& event, const AgentRow& row);
    // A Codex agent's wait `wait` ended (every wait of it, with none named).
    void endCodexWait(const AgentRow& row, const std::optional<WaitSign>& wait, const QDateTime& now);
    // One request of a Codex agent's asked or over: `change` made to the
    // agent's current row, then the rows published.
    void changeCodexWait(
        const AgentRow& agent, const std::function<void(const AgentRow& row, const QDateTime& now)>& change);
    // The rows as the Codex client's last word on `member` leaves them.
    void publishCodex(const AgentController::Member& member, bool wasAwaiting, const QDateTime& now);
    // After a change that ended a wait: rebuild the rows without waiting for the loop.
    void refreshSoon();
    // Claude Code session files changed (`pids`: the processes they name,
    // none when any may have): the agents are read again at once, a process
    // not listed yet among them (it may have become an agent in place).
    void sessionFilesChanged(const QList<qint32>& pids);
    // A turn began: the agent's row shows it working until a pass says otherwise.
    void markStarted(const AgentController::Member& member);
    // An input event from `agent` is its notice of sitting at its prompt, not
    // a dialog; `sessionAtRest` is what its session file says, when it has one.
    bool atItsPrompt(const AgentRow& agent, std::optional<bool> sessionAtRest) const;

    void setLastError(const std::optional<QString>& error);
    void setLastUpdated(const std::optional<QDateTime>& date);
    void setRefreshing(bool refreshing);
    void setActivity(const ActivityTracker& activity);
    void setKeepingAwake(bool keeping);
    void setTaskTitles(const QHash<QString, QString>& titles);

    CPUSampler m_sampler;
    CPUSampler m_agentSampler;
    AgentDetector::Cache m_detectorCache;
    ProcessTableReader m_tableReader;
    GitBranch::Cache m_branchCache;
    OrcaStatusReader m_orcaReader;
    ClaudeSessionReader m_claudeReader;
    // The session folder watched for changes, and the changes seen while
    // the refresh they asked for runs (it runs again when more came).
    ClaudeSessionWatch* m_sessionWatch = nullptr;
    quint64 m_sessionChanges = 0;
    bool m_sessionRefreshRunning = false;
    // Permission requests received, which tells each one's wait apart.
    quint64 m_permissionRequests = 0;
    DisplayStatusDebouncer m_displayDebouncer;
    WaitTracker m_waitTracker;
    RowFlagger m_flagger;
    QHash<QString, QString> m_taskTitles;
    std::optional<std::chrono::nanoseconds> m_lastTitleFetch;
    QHash<AgentController::Member, AgentToolCall> m_toolCalls;
    // Per agent of the last pass: its resolved status, and when its Claude
    // Code session file last changed its status.
    QHash<AgentController::Member, AgentStatus> m_resolvedStatus;
    QHash<AgentController::Member, QDateTime> m_sessionStatusAt;
    // What the Codex app server last said of the threads Pomarel follows, by
    // agent: the rows show it rather than a guess from CPU.
    struct ServerStatus {
        AgentStatus status = AgentStatus::idle;
        QDateTime since;
    };
    QHash<AgentController::Member, ServerStatus> m_codexStatus;
    // Per agent, its children as the last pass listed them.
    QHash<AgentController::Member, QSet<ProcessKey>> m_lastChildren;
    // The last agent pass, which the next one's rows are built against.
    AgentPass m_lastAgentPass;
    // Rows whose agent's thread the Codex client follows take its status.
    void applyCodexStatus(QList<AgentRow>& rows);
    std::optional<std::chrono::nanoseconds> m_lastDockerScan;
    std::optional<std::chrono::nanoseconds> m_lastFullRefresh;
    std::chrono::nanoseconds m_lastEventLookup {0};
    // Processes the next pass reads again however recently it read them: the
    // senders of events no listed agent owned, and their ancestors. One may
    // run an agent's program now in place of the one it ran when last read.
    QSet<qint32> m_readAfresh;
    // While a refresh for such a sender runs: the senders come since, which
    // it answers as well.
    std::optional<QList<std::function<void(bool refreshed)>>> m_unownedWaiting;
    // The sender lookups of every event path, handed back in arrival order.
    SenderChains m_senderChains;
    std::optional<Calendar> m_calendar; // see passCalendar()
    QString m_waitsDay;
    QString m_autoPauseDay;
    bool m_isRefreshing = false;
    bool m_refreshRequested = false;
    // Callers of refresh() that came while a pass was running: told when the
    // full pass that pass owes them has ended.
    QList<std::function<void()>> m_requestedPassWaiters;
    bool m_loopStarted = false;
    quint64 m_loopGeneration = 0;
    std::optional<std::chrono::nanoseconds> m_loopDeadline;
    quint64 m_loopSleep = 0;
    quint32 m_currentUID = 0;
    QString m_home;

    // ---- Actions (PortMonitorActions.cpp) ----
    // Writes a port stop's outcome into the row's state and the recent actions.
    void finishPortStop(const PortRow& row, const KillOutcome& outcome);

    AppSettings& m_settings;
    Environment m_environment;
    UsageHistoryStore m_history;

    QList<PortRow> m_rows;
    std::optional<QString> m_lastError;
    std::optional<QDateTime> m_lastUpdated;
    QHash<ProcessKey, KillState> m_killStates;
    RecentActionLog m_recentActions;
    bool m_isPanelOpen = false;
    int m_openPanels = 0;
    QList<AgentRow> m_agents;
    QHash<ProcessKey, KillState> m_agentStates;
    QList<Container> m_containers;
    QHash<QString, KillState> m_containerStates;
    WaitSnapshot m_waits;
    ActivityTracker m_activity;
    std::shared_ptr<const UsageSnapshot> m_usage;
    // ---- Usage schedule (PortMonitorUsage.cpp) ----
    UsageTracker m_usageTracker;
    bool m_usageUpdating = false;
    std::optional<std::chrono::nanoseconds> m_lastUsageUpdate;
    struct HistoryWrite {
        std::chrono::nanoseconds at {0};
        DayAggregate record;
    };
    std::optional<HistoryWrite> m_lastHistoryWrite;
    std::optional<DayAggregate> m_historyWriting;
    QString m_historyDay;
    bool m_backfilling = false;
    bool m_backfillDone = false;
    // The past days' usage the day's first update gathered from the files it
    // read, handed to the backfill it leads to.
    std::shared_ptr<UsageDays> m_pastDays;
    QSet<AgentController::Member> m_autoPaused;
    QSet<AgentController::Member> m_resumedByUser;
    bool m_isKeepingAwake = false;

    KeepAwake m_keepAwake;
    std::unique_ptr<AgentController> m_agentController;
    std::unique_ptr<AgentEventCenter> m_events;
    std::map<QString, ProcessKey> m_codexOwnersHandedOver;
};

} // namespace pomarel
