/*
 * Follows this machine's listening ports, coding agents and containers and publishes them as rows
 * with change signals. A timer loop calls tick(), which picks a full or an agents-only pass; both
 * read processes on a background pool in collect() and bring a Snapshot back to the main thread,
 * where the members are updated. A full pass goes on through titles, the budget step,
 * updateAgents(), containers and publishPorts(), each later step using what the earlier ones
 * stored. m_isRefreshing keeps passes from overlapping. Agent events arrive between ticks through
 * handleAgentEvent() and update the waits at once.
 */
#include "Services/PortMonitor.h"

#include "Platform/BackgroundTask.h"
#include "Platform/Calendar.h"
#include "Platform/Clock.h"
#include "Platform/ProcFs.h"
#include "Platform/ProcMemory.h"
#include "Platform/ToolPaths.h"
#include "Platform/XdgPaths.h"
#include "Services/AgentEventURL.h"
#include "Services/AgentRowBuilder.h"
#include "Services/AppSettings.h"
#include "Services/JsonCoding.h"
#include "Services/Mobile/HookReplying.h"
#include "Services/OrcaTerminalTitles.h"
#include "Services/ProcessDetailsReader.h"
#include "Services/ProcessRunner.h"
#include "Services/RowBuilder.h"
#include "Services/TerminalJumper.h"

#include <QApplication>
#include <QFile>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QMenu>
#include <QPromise>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcMonitor, "pomarel.monitor")

namespace pomarel {

namespace {

const QString kPausedMembers = QStringLiteral("pausedMembers");

// The agent controller keeps what it paused under "pausedMembers" in the
// application's settings, as JSON text, so the next run can thaw it.
AgentController::Environment controllerEnvironment(QSettings* defaults)
{
    // Starts from the live environment and replaces just the two storage functions. Both capture
    // the settings pointer, so the settings object has to outlive the controller.
    AgentController::Environment environment = AgentController::Environment::live();
    environment.loadPausedMembers = [defaults]() -> QJsonValue {
        const QVariant stored = defaults->value(kPausedMembers);
        if (!stored.isValid())
            return QJsonValue(QJsonValue::Undefined);
        // Text that does not decode is treated like a record that was never stored.
        return JsonCoding::decode(stored.toString().toUtf8()).value_or(QJsonValue(QJsonValue::Undefined));
    };
    // Every pass re-pauses what the controller keeps paused and saves its
    // record again; the file is only rewritten when the record changed.
    environment.savePausedMembers = [defaults](const QJsonValue& value) {
        const std::optional<QByteArray> text = JsonCoding::encode(value);
        // An undefined value, or one that cannot be encoded, means there is no record to keep, so
        // the key is removed rather than set to empty text.
        if (value.isUndefined() || !text) {
            if (!defaults->contains(kPausedMembers))
                return;
            defaults->remove(kPausedMembers);
        } else {
            const QString stored = QString::fromUtf8(*text);
            if (defaults->value(kPausedMembers).toString() == stored)
                return;
            defaults->setValue(kPausedMembers, stored);
        }
        // Written out at once: if the program ended before a delayed write, the next run would not
        // know which processes to thaw.
        defaults->sync();
    };
    return environment;
}

// Whether some window of the application other than the tray icon and its
// menus is on screen. A program without widgets has none.
bool applicationWindowOnScreen()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [](const QWidget* window) {
        if (!window->isVisible() || window->isMinimized() || window->windowType() == Qt::ToolTip
            || qobject_cast<const QMenu*>(window))
            return false;
        // Tray windows are told apart by their class name; without this the tray icon alone would
        // count as an open window and keep the loop at its fastest pace.
        const QLatin1String className(window->metaObject()->className());
        return !className.contains(QLatin1String("SystemTray")) && !className.contains(QLatin1String("StatusBar"));
    });
}

} // namespace

PortMonitor::Environment PortMonitor::Environment::live()
{
    Environment environment;
    // This one hands back a future, whereas `listContainers` returns its result directly and is
    // put on the background pool by refreshContainersIfDue().
    environment.scanPorts = [] { return PortScanner::scan(); };
    environment.listContainers = [] { return DockerScanner::list(); };
    environment.performContainerAction
        = [](DockerScanner::Action action, const QString& id) { return DockerScanner::perform(action, id); };
    environment.jumpToTerminal = [](const TerminalLocator& locator) { return TerminalJumper::jump(locator); };
    environment.panelWindowOnScreen = [] { return applicationWindowOnScreen(); };
    // Intervals and deadlines are measured with this clock, while `now` supplies the dates that
    // are shown or stored. Keeping them apart means a change of the wall clock does not disturb
    // the schedule.
    environment.monotonicNow = [] { return std::chrono::nanoseconds(Clock::systemElapsedNs()); };
    environment.now = [] { return QDateTime::currentDateTime(); };
    environment.sleep = [](std::chrono::milliseconds delay, QObject* context, std::function<void()> then) {
        // The timer is bound to `context`, so a pending call is dropped when that object is
        // destroyed.
        QTimer::singleShot(delay, context, std::move(then));
    };
    return environment;
}

PortMonitor::PortMonitor(AppSettings& settings, UsageHistoryStore history, QObject* parent)
    : PortMonitor(settings, std::move(history), Environment::live(), parent)
{ }

// Wires the parts together and runs no pass; passes begin with start(), setPanelOpen() or
// refresh(). Several initialisers read `m_environment`, because the parameter of similar name has
// been moved from, so that member has to be declared ahead of those built from it.
PortMonitor::PortMonitor(AppSettings& settings, UsageHistoryStore history, Environment environment, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_environment(std::move(environment))
    , m_history(std::move(history))
    , m_keepAwake(m_environment.idleSleepInhibitor ? m_environment.idleSleepInhibitor()
                                                   : std::make_unique<LogindIdleSleepInhibitor>())
    , m_agentController(std::make_unique<AgentController>(
          m_environment.controller ? *m_environment.controller : controllerEnvironment(settings.defaults())))
    , m_events(std::make_unique<AgentEventCenter>(settings))
{
    // The first event from a process no agent owns may refresh at once.
    m_lastEventLookup = m_environment.monotonicNow() - std::chrono::seconds(60);
    m_currentUID = ::getuid();
    m_home = XdgPaths::home();
    // The assertion may be granted after the agent update asked for it.
    connect(&m_keepAwake, &KeepAwake::isActiveChanged, this, [this](bool active) { setKeepingAwake(active); });
}

PortMonitor::~PortMonitor() = default;

std::optional<KillState> PortMonitor::killState(const PortRow& row) const
{
    const auto found = m_killStates.constFind(ProcessKey {row.pid, row.startSec.value_or(0)});
    return found == m_killStates.cend() ? std::nullopt : std::optional<KillState>(*found);
}

std::optional<KillState> PortMonitor::agentState(const AgentRow& row) const
{
    const auto found = m_agentStates.constFind(row.member());
    return found == m_agentStates.cend() ? std::nullopt : std::optional<KillState>(*found);
}

std::optional<KillState> PortMonitor::containerState(const QString& id) const
{
    const auto found = m_containerStates.constFind(id);
    return found == m_containerStates.cend() ? std::nullopt : std::optional<KillState>(*found);
}

QList<AgentRow> PortMonitor::displayedAgents() const
{
    // The debouncer is fed once per agent update; applying it here leaves the true statuses in
    // `m_agents` for the rest of the monitor.
    return m_displayDebouncer.apply(m_agents);
}

bool PortMonitor::isAutoPaused(const AgentRow& row) const
{
    return m_autoPaused.contains(row.member());
}

int PortMonitor::devCount() const
{
    return int(std::count_if(
        m_rows.cbegin(), m_rows.cend(), [](const PortRow& row) { return row.group == ProcessGroup::dev; }));
}

quint64 PortMonitor::devMemoryBytes() const
{
    quint64 total = 0;
    for (const PortRow& row : m_rows) {
        if (row.group == ProcessGroup::dev && row.memoryBytes)
            total += *row.memoryBytes;
    }
    return total;
}

int PortMonitor::waitingCount() const
{
    return int(std::count_if(
        m_agents.cbegin(), m_agents.cend(), [](const AgentRow& row) { return row.status == AgentStatus::waiting; }));
}

bool PortMonitor::isPanelVisible() const
{
    // A panel that is open but minimised or covered by no visible window counts as hidden, which
    // slows the loop and the container listing. So does an environment without the window check.
    return m_isPanelOpen && m_environment.panelWindowOnScreen && m_environment.panelWindowOnScreen();
}

void PortMonitor::setRows(const QList<PortRow>& rows)
{
    // The setters here and further down share this pattern: an equal value returns without a
    // signal, so observers redraw for real changes and not once per pass.
    if (rows == m_rows)
        return;
    m_rows = rows;
    Q_EMIT rowsChanged();
}

void PortMonitor::setAgents(const QList<AgentRow>& agents)
{
    if (agents == m_agents)
        return;
    m_agents = agents;
    Q_EMIT agentsChanged();
}

void PortMonitor::setContainers(const QList<Container>& containers)
{
    if (containers == m_containers)
        return;
    m_containers = containers;
    Q_EMIT containersChanged();
}

void PortMonitor::setWaits(const WaitSnapshot& waits)
{
    if (waits == m_waits)
        return;
    m_waits = waits;
    Q_EMIT waitsChanged();
}

void PortMonitor::setAgentState(const ProcessKey& key, std::optional<KillState> state)
{
    // No entry and `nullopt` mean the same, so clearing a key that has no state emits nothing.
    const std::optional<KillState> current
        = m_agentStates.contains(key) ? std::optional(m_agentStates.value(key)) : std::nullopt;
    if (current == state)
        return;
    if (state)
        m_agentStates.insert(key, *state);
    else
        m_agentStates.remove(key);
    Q_EMIT agentStatesChanged();
}

void PortMonitor::setKillState(const ProcessKey& key, std::optional<KillState> state)
{
    const std::optional<KillState> current
        = m_killStates.contains(key) ? std::optional(m_killStates.value(key)) : std::nullopt;
    if (current == state)
        return;
    if (state)
        m_killStates.insert(key, *state);
    else
        m_killStates.remove(key);
    Q_EMIT killStatesChanged();
}

void PortMonitor::setContainerState(const QString& id, std::optional<KillState> state)
{
    const std::optional<KillState> current = containerState(id);
    if (current == state)
        return;
    if (state)
        m_containerStates.insert(id, *state);
    else
        m_containerStates.remove(id);
    Q_EMIT containerStatesChanged();
}

void PortMonitor::recordAction(RecentAction action)
{
    m_recentActions.record(std::move(action));
    Q_EMIT recentActionsChanged();
}

// ---- Refresh loop ---------------------------------------------------------

namespace {

using namespace std::chrono_literals;

// Sleep after a tick while the panel is on screen, while hidden with an agent
// working and notifications on, and otherwise.
constexpr std::chrono::milliseconds visibleInterval = 2s;
constexpr std::chrono::milliseconds busyInterval = 3s;
// The full-pass age below lies just under this sleep. Hidden and idle, a tick comes about 15 s
// after the last full pass and is normally due another; at the 3 s pace the ticks in between
// refresh the agents alone until 14.5 s have gone by.
constexpr std::chrono::milliseconds idleInterval = 15s;
// While hidden, a tick runs a full pass only once the last one is this old.
constexpr std::chrono::nanoseconds fullRefreshAge = 14500ms;
// Task titles are fetched at most this often, and their tool gets this long.
constexpr std::chrono::nanoseconds titleFetchInterval = 10s;
constexpr std::chrono::milliseconds titleToolTimeout = 3s;
// Containers are listed at most this often while the panel is shown / hidden.
constexpr std::chrono::nanoseconds dockerVisibleInterval = 5s;
constexpr std::chrono::nanoseconds dockerHiddenInterval = 60s;
// An event from a process no agent owns refreshes the agents at most this often.
constexpr std::chrono::nanoseconds unownedLookupInterval = 2s;
// How long such a refresh waits for a running pass, checking this often.
constexpr std::chrono::nanoseconds passWaitLimit = 3s;
// With a limit of 3 s and a step of 50 ms, a waiting refresh checks about 60 times before it gives
// up waiting.
constexpr std::chrono::milliseconds passWaitStep = 50ms;

QThreadPool& backgroundPool()
{
    // Passes, listings and tool runs of the monitor: a few threads at low
    // priority, so they never compete with the interface.
    return *sharedPool("monitor.passes", 4, QThread::LowPriority);
}

// The lookups of event senders, one at a time, so that events from one agent
// reach the event centre in the order they arrived.
QThreadPool& senderPool()
{
    return *sharedPool("monitor.senders", 1);
}

// Calls `then` on the main thread with the result of `future` once it has
// one, unless the monitor (`context`) is gone by then. Unlike a continuation
// attached with `QFuture::then(context, ...)`, which requires its context to
// outlive the work, this is safe when the monitor is destroyed while its
// background work still runs: the watcher goes with the monitor and detaches
// from the future under the future's own lock.
template <typename T, typename Then> void whenFinished(const QFuture<T>& future, QObject* context, Then then)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, then = std::move(then)]() mutable {
        // Deleted later, not here, because this code runs inside the watcher's own signal.
        watcher->deleteLater();
        const QFuture<T> finished = watcher->future();
        // A cancelled future finishes without a result and must not be asked for one; `then` is
        // not called in that case.
        if (finished.resultCount() > 0)
            then(finished.result());
    });
    // Set after the signal is connected, so a future that has already finished is still noticed.
    watcher->setFuture(future);
}

quint64 uptimeNs()
{
    return ProcessInspector::monotonicNs();
}

// Whether the Orca tool at `path` may be run: a regular executable owned by
// root or this user that nobody else may change.
bool isTrustedTool(const QString& path)
{
    struct stat info { };
    // stat() follows symbolic links, so owner and mode are those of the file that would really
    // run. A path that cannot be read is refused.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) && (info.st_uid == 0 || info.st_uid == ::getuid())
        && !(info.st_mode & (S_IWGRP | S_IWOTH));
}

// Whether a listening process is a Docker host. The kernel keeps a process
// name to its first 15 characters, so a longer host name is matched by that
// part of it.
bool isDockerHost(const QString& command)
{
    constexpr qsizetype kernelNameLength = 15;
    const QSet<QString>& hosts = DockerScanner::hostProcessNames();
    if (hosts.contains(command))
        return true;
    // Only a name of exactly 15 characters can have been cut, so a shorter one has to match in
    // full; otherwise any short name that begins like a host would pass.
    return command.size() == kernelNameLength
        && std::any_of(
            hosts.cbegin(), hosts.cend(), [&command](const QString& host) { return host.startsWith(command); });
}

bool pathExists(const QString& path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

// The agent list is sorted by the order in which AgentStatus declares its values, so reordering
// that enum also reorders the rows made by withWaits().
int statusRank(AgentStatus status)
{
    return int(status); // waiting, working, ready, idle, paused
}

} // namespace

void PortMonitor::start()
{
    // A second call does nothing, and neither does a call after the panel has already started the
    // loop.
    if (!m_loopStarted)
        restartLoop();
}

void PortMonitor::restartLoop()
{
    m_loopStarted = true;
    // Each restart outdates the earlier loop: a timer that still holds generation 4 finds 5 here
    // when it fires and returns. Without this, every restart would leave one more loop running
    // beside the others.
    const quint64 generation = ++m_loopGeneration;
    // The first tick runs as soon as the event loop turns, never inside the
    // caller (a panel being shown, the tray starting up).
    QTimer::singleShot(0, this, [this, generation] { tick(generation); });
}

void PortMonitor::tick(quint64 generation)
{
    if (generation != m_loopGeneration)
        return;
    // Passed to the pass as its completion, so the sleep starts when the pass has ended and its
    // length follows the state at that moment.
    auto sleepThenTick = [this, generation] {
        // The loop may have been restarted while the pass ran; the newer loop then does the
        // sleeping.
        if (generation != m_loopGeneration)
            return;
        std::chrono::milliseconds interval = idleInterval;
        if (isPanelVisible())
            interval = visibleInterval;
        else if (m_settings.notifyEnabled() && anyAgentWorking())
            interval = busyInterval;
        m_environment.sleep(interval, this, [this, generation] { tick(generation); });
    };
    // `m_lastFullRefresh` is set at the end of publishPorts(), so a pass whose port scan failed
    // does not count as recent.
    const bool recentFullPass = m_lastFullRefresh && m_environment.monotonicNow() - *m_lastFullRefresh < fullRefreshAge;
    if (!isPanelVisible() && recentFullPass) {
        refreshAgents(sleepThenTick);
        return;
    }
    fullRefresh(sleepThenTick);
}

void PortMonitor::setPanelOpen(bool open)
{
    // Panels are counted: with two open, closing one leaves 1 and nothing changes. The floor of 0
    // keeps an unmatched close from cancelling out the next open.
    m_openPanels = open ? m_openPanels + 1 : std::max(0, m_openPanels - 1);
    if ((m_openPanels > 0) != m_isPanelOpen) {
        m_isPanelOpen = m_openPanels > 0;
        Q_EMIT isPanelOpenChanged();
        // Opening should show fresh data without waiting out a sleep of up to 15 s, so the loop
        // starts over with a tick right away. Closing takes the same path.
        restartLoop();
    }
}

QFuture<void> PortMonitor::refresh()
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    // While a pass is running, fullRefresh() merely notes the request and calls back at once, so
    // the future can finish before the extra pass has run.
    fullRefresh([promise] { promise->finish(); });
    return future;
}

void PortMonitor::fullRefresh(std::function<void()> done)
{
    if (m_isRefreshing) {
        // The running pass does one more full pass for this request.
        m_refreshRequested = true;
        done();
        return;
    }
    setRefreshing(true);
    // Cleared at the start, so a request that comes in during the pass is noticed when it ends.
    m_refreshRequested = false;
    runFullPasses(std::move(done));
}

void PortMonitor::runFullPasses(std::function<void()> done)
{
    // Requests made during a pass collapse into one: three calls while it runs set the same flag
    // and lead to a single further pass. The refreshing state stays on in between, so observers
    // see one long refresh.
    refreshOnce(true, [this, done = std::move(done)]() mutable {
        if (m_refreshRequested) {
            m_refreshRequested = false;
            runFullPasses(std::move(done));
            return;
        }
        // Switched off before `done`, which may go on to ask for another pass.
        setRefreshing(false);
        done();
    });
}

void PortMonitor::refreshAgents(std::function<void()> done)
{
    if (m_isRefreshing) {
        // Unlike a full refresh, this request is not remembered, because whichever pass is running
        // updates the agents too.
        done();
        return;
    }
    setRefreshing(true);
    refreshOnce(false, [this, done = std::move(done)]() mutable {
        // Has to come first: with the flag still on, fullRefresh() would take this pass as running
        // and just set the request again.
        setRefreshing(false);
        if (m_refreshRequested)
            fullRefresh(std::move(done));
        else
            done();
    });
}

void PortMonitor::refreshAgentsAfterCurrent(std::function<void()> done)
{
    const std::chrono::nanoseconds deadline = m_environment.monotonicNow() + passWaitLimit;
    // If the wait runs into its deadline, refreshAgents() finds the pass still running and calls
    // `done` without a new one; the caller then works with the rows as they are.
    waitForPass(deadline, [this, done = std::move(done)]() mutable { refreshAgents(std::move(done)); });
}

void PortMonitor::waitForPass(std::chrono::nanoseconds deadline, std::function<void()> then)
{
    if (!m_isRefreshing || m_environment.monotonicNow() >= deadline) {
        then();
        return;
    }
    m_environment.sleep(passWaitStep, this,
        [this, deadline, then = std::move(then)]() mutable { waitForPass(deadline, std::move(then)); });
}

bool PortMonitor::anyAgentWorking() const
{
    // Asks the event centre, not the rows, and any one source is enough. The answer matters to the
    // hidden loop, which then ticks every 3 s instead of 15 s.
    return !m_events->tracker().stretches().isEmpty() || m_events->anyOrcaWorking() || m_events->anyClaudeWorking();
}

// ---- One pass ---------------------------------------------------------------

void PortMonitor::refreshOnce(bool includePorts, std::function<void()> done)
{
    if (!includePorts) {
        agentsOnlyPass(std::move(done));
        return;
    }
    // The scan comes first because its pids tell collect() which processes need port details.
    whenFinished(m_environment.scanPorts(), this, [this, done = std::move(done)](PortScanner::Result result) mutable {
        if (const auto* error = std::get_if<PortScannerError>(&result)) {
            // The port rows stay as they were; the agents are still followed,
            // so a broken or hanging lsof cannot freeze agent tracking. The
            // last full pass does not advance, so the next tick tries again.
            setLastError(error->description());
            qCInfo(lcMonitor).noquote() << "process listing failed:" << error->description();
            agentsOnlyPass(std::move(done));
            return;
        }
        LsofScan scan = std::get<LsofScan>(std::move(result));
        QSet<qint32> portPids;
        // A set, so a process listening on several ports has its details read once.
        for (const ListeningSocket& socket : std::as_const(scan.listening))
            portPids.insert(socket.pid);
        collectThen(portPids, [this, scan, done = std::move(done)](Snapshot snapshot) mutable {
            finishFullPass(scan, std::move(snapshot), std::move(done));
        });
    });
}

void PortMonitor::agentsOnlyPass(std::function<void()> done)
{
    // With no port pids, collect() reads the agents alone; port rows, containers and the time of
    // the last full pass stay as they were.
    collectThen({}, [this, done = std::move(done)](Snapshot snapshot) {
        updateAgents(snapshot);
        done();
    });
}

void PortMonitor::collectThen(const QSet<qint32>& portPids, std::function<void(Snapshot)> then)
{
    // The job gets copies of the caches and readers and never touches the monitor, so it needs no
    // lock and may outlive it. Settings are read here, on the main thread, for the same reason.
    whenFinished(runInBackground(
                     [portPids, uid = m_currentUID, cache = m_detectorCache, branches = m_branchCache,
                         orca = m_orcaReader, claude = m_claudeReader, custom = m_settings.customAgentCommands()] {
                         return collect(portPids, uid, cache, branches, orca, claude, custom);
                     },
                     &backgroundPool()),
        this, [this, then = std::move(then)](Snapshot snapshot) mutable {
            // The updated copies replace the members. Two passes at once would overwrite each
            // other's caches here, which is one reason for allowing a single pass at a time.
            m_detectorCache = snapshot.cache;
            m_branchCache = snapshot.branches;
            m_orcaReader = snapshot.orcaReader;
            m_claudeReader = snapshot.claudeReader;
            then(std::move(snapshot));
        });
}

void PortMonitor::finishFullPass(const LsofScan& scan, Snapshot snapshot, std::function<void()> done)
{
    // Shared because the snapshot has to survive two steps that may finish later, the titles and
    // the containers, before publishPorts() reads it.
    auto shared = std::make_shared<Snapshot>(std::move(snapshot));
    // Titles are fetched ahead of updateAgents(), which copies them into the new rows.
    refreshTaskTitlesIfDue(false, [this, scan, shared, done = std::move(done)]() mutable {
        refreshUsageIfDue();
        if (isPanelVisible())
            onVisibleRefresh();
        updateAgents(*shared);
        // A Docker host among the listeners is the sign that containers can be listed; without one
        // the list is emptied and no tool is run.
        const bool hostPresent = std::any_of(scan.listening.cbegin(), scan.listening.cend(),
            [](const ListeningSocket& socket) { return isDockerHost(socket.command); });
        // Containers come before the ports because the port rows are built with `m_containers`.
        refreshContainersIfDue(hostPresent, false, [this, scan, shared, done = std::move(done)] {
            publishPorts(scan, *shared);
            done();
        });
    });
}

void PortMonitor::publishPorts(const LsofScan& scan, const Snapshot& snapshot)
{
    QSet<qint32> portPids;
    for (const ListeningSocket& socket : scan.listening)
        portPids.insert(socket.pid);

    QHash<qint32, double> cpu;
    for (auto it = snapshot.portDetails.cbegin(); it != snapshot.portDetails.cend(); ++it) {
        if (!it->cpuTimeNs)
            continue;
        // The sampler may have no percentage for a process; the pid is then left out of the map
        // instead of being given 0.
        if (const std::optional<double> percent = m_sampler.sample(it.key(), *it->cpuTimeNs, it->sampledAtNs))
            cpu.insert(it.key(), *percent);
    }
    m_sampler.prune(portPids);

    // Ownership is worked out from `m_agents`, which updateAgents() has refreshed from this same
    // snapshot.
    const QHash<qint32, QString> owners = AgentRowBuilder::owners(portPids, snapshot.table, m_agents);
    QHash<qint32, quint64> startSec;
    QHash<qint32, qint32> parentPid;
    for (const qint32 pid : std::as_const(portPids)) {
        // The table is read after the port scan, so a process may have ended in between; it then
        // gets neither a start second nor a parent here.
        if (const ProcessEntry* entry = snapshot.table.entry(pid)) {
            startSec.insert(pid, entry->startSec);
            parentPid.insert(pid, entry->ppid);
        }
    }
    QList<PortRow> rows = RowBuilder::rows(scan.listening, snapshot.portDetails, cpu, m_currentUID, m_home, owners,
        scan.established, startSec, m_containers);
    // Clamped before the cast, since a negative time would turn into a huge unsigned number.
    const quint64 nowSec = quint64(std::max<qint64>(0, m_environment.now().toSecsSinceEpoch()));
    // Whether a folder exists was settled in collect() on the background thread, so this step does
    // not touch the file system.
    rows = m_flagger.apply(rows, parentPid, nowSec, m_settings.idleHours(),
        [&snapshot](const QString& folder) { return !snapshot.missingFolders.contains(folder); });

    setRows(rows);
    // A stop state lives as long as its process holds a port.
    QSet<ProcessKey> listed;
    for (const PortRow& row : std::as_const(rows))
        listed.insert(ProcessKey {row.pid, row.startSec.value_or(0)});
    QHash<ProcessKey, KillState> kept;
    for (auto it = m_killStates.cbegin(); it != m_killStates.cend(); ++it) {
        // The key includes the start second, so a new process that took over a pid does not
        // inherit the old one's stop state.
        if (listed.contains(it.key()))
            kept.insert(it.key(), *it);
    }
    if (kept != m_killStates) {
        m_killStates = kept;
        Q_EMIT killStatesChanged();
    }
    setLastError(std::nullopt);
    setLastUpdated(m_environment.now());
    // Set last and only on this path; it is what lets hidden ticks make do with agents-only passes
    // for a while.
    m_lastFullRefresh = m_environment.monotonicNow();
}

PortMonitor::Snapshot PortMonitor::collect(const QSet<qint32>& portPids, quint32 currentUID, AgentDetector::Cache cache,
    GitBranch::Cache branches, OrcaStatusReader orcaReader, ClaudeSessionReader claudeReader,
    const QStringList& customAgents)
{
    Snapshot snapshot;
    snapshot.orcaStates = orcaReader.states();
    snapshot.claudeSessions = claudeReader.sessions();
    QSet<QString> seen;
    snapshot.table = ProcessTable::snapshot();
    snapshot.agents
        = AgentDetector::agents(snapshot.table, currentUID, cache, AgentDetector::Readers::live(), customAgents);

    // Used as a divisor below, so it must not be 0.
    const quint64 ticksPerSecond = std::max<quint64>(1, ProcFs::clockTicksPerSecond());
    for (const AgentProcess& agent : std::as_const(snapshot.agents)) {
        // An agent's figures cover its whole process tree, so a build it started counts towards
        // the agent.
        const QList<qint32> descendants = snapshot.table.descendants(agent.pid);
        AgentTreeUsage usage;
        usage.childCount = int(descendants.size());
        usage.cwd = ProcessInspector::currentFolder(agent.pid);
        if (usage.cwd) {
            // The lookup works on this call's copy of the branch cache, which goes back to the
            // monitor with the snapshot.
            usage.repository = branches.lookup(*usage.cwd, Clock::systemElapsedNs());
            usage.gitBranch = usage.repository ? usage.repository->branch : std::nullopt;
            seen.insert(*usage.cwd);
        }
        QList<qint32> tree {agent.pid};
        tree += descendants;
        for (const qint32 pid : std::as_const(tree)) {
            const std::optional<ProcFs::Stat> stat = ProcFs::readStat(pid);
            // A process that ended after the table was read adds nothing, though it is still in
            // `childCount`.
            if (!stat)
                continue;
            // Ticks to nanoseconds without overflowing for long-lived trees.
            const quint64 ticks = stat->utimeTicks + stat->stimeTicks;
            // At 100 ticks a second, 12,345 ticks are 123 whole seconds and 45 ticks left over:
            // 123,000,000,000 + 45 * 1,000,000,000 / 100 = 123,450,000,000 ns.
            usage.cpuTimeNs += ticks / ticksPerSecond * 1'000'000'000ULL
                + ticks % ticksPerSecond * 1'000'000'000ULL / ticksPerSecond;
            usage.memoryBytes += ProcMemory::residentBytes(pid).value_or(0);
        }
        // Stamped per tree, right after its reads, because the sampler takes this as the moment
        // the CPU time was measured.
        usage.sampledAtNs = uptimeNs();
        snapshot.usage.insert(agent.pid, usage);
    }

    for (const qint32 pid : portPids) {
        ProcessDetails details = ProcessInspector::details(pid);
        if (details.cwd) {
            details.repository = branches.lookup(*details.cwd, Clock::systemElapsedNs());
            details.gitBranch = details.repository ? details.repository->branch : std::nullopt;
            seen.insert(*details.cwd);
            // A process can go on listening after its folder was deleted. Such folders are
            // collected for the flagging step in publishPorts().
            if (!pathExists(*details.cwd))
                snapshot.missingFolders.insert(*details.cwd);
        } else {
            // Without a folder there is nothing to look up, so repository and branch are cleared
            // together and cannot disagree.
            details.repository.reset();
            details.gitBranch.reset();
        }
        snapshot.portDetails.insert(pid, std::move(details));
    }
    // An agents-only pass has seen the agents' folders alone; pruning then would throw out the
    // entries of the port folders.
    if (!portPids.isEmpty())
        branches.prune(seen);

    snapshot.cache = std::move(cache);
    snapshot.branches = std::move(branches);
    snapshot.orcaReader = std::move(orcaReader);
    snapshot.claudeReader = std::move(claudeReader);
    return snapshot;
}

// ---- Agent update -------------------------------------------------------------

void PortMonitor::updateAgents(const Snapshot& snapshot)
{
    QSet<qint32> livePids;
    for (const AgentProcess& agent : snapshot.agents)
        livePids.insert(agent.pid);
    // Runs before the paused set is read below, so the rows show what the controller holds after
    // it has compared its record with the live processes.
    m_agentController->reconcile(snapshot.table, livePids);

    QHash<qint32, double> cpu;
    for (auto it = snapshot.usage.cbegin(); it != snapshot.usage.cend(); ++it) {
        if (const std::optional<double> percent = m_agentSampler.sample(it.key(), it->cpuTimeNs, it->sampledAtNs))
            cpu.insert(it.key(), *percent);
    }
    m_agentSampler.prune(livePids);

    QSet<qint32> paused;
    for (auto it = m_agentController->paused().cbegin(); it != m_agentController->paused().cend(); ++it)
        paused.insert(it.key());

    // One moment is used for the whole update, so rows, events, activity and waits agree with each
    // other, also across midnight.
    const QDateTime now = m_environment.now();
    QList<AgentRow> rows = AgentRowBuilder::rows(
        snapshot.agents, snapshot.usage, cpu, paused, snapshot.orcaStates, snapshot.claudeSessions, now);
    QSet<AgentController::Member> members;
    for (AgentRow& row : rows) {
        if (row.terminal) {
            if (const auto* orca = row.terminal->get<TerminalLocator::Orca>()) {
                const auto title = m_taskTitles.constFind(orca->handle);
                // A handle without a title in the last fetch clears the row's title.
                row.taskTitle = title == m_taskTitles.cend() ? std::nullopt : std::optional<QString>(*title);
            }
        }
        // Tool calls are kept apart from the rows, which are built anew in each pass, and have to
        // be attached again here.
        const auto call = m_toolCalls.constFind(row.member());
        row.toolCall = call == m_toolCalls.cend() ? std::nullopt : std::optional<AgentToolCall>(*call);
        members.insert(row.member());
    }
    // The new rows are published once, after the wait update has marked and
    // sorted them, so observers hear of one change per pass at most.
    const QList<AgentRow> published = std::exchange(m_agents, rows);

    // Calls of agents that have gone are dropped; erase() returns the next entry, so the loop
    // advances by hand only when it keeps one.
    for (auto it = m_toolCalls.begin(); it != m_toolCalls.end();) {
        if (members.contains(it.key()))
            ++it;
        else
            it = m_toolCalls.erase(it);
    }
    // Action states are kept per process instance: a state of a process that
    // is gone, or of an earlier process with a reused pid, goes.
    QHash<ProcessKey, KillState> keptStates;
    for (auto it = m_agentStates.cbegin(); it != m_agentStates.cend(); ++it) {
        if (members.contains(it.key()))
            keptStates.insert(it.key(), *it);
    }
    if (keptStates != m_agentStates) {
        m_agentStates = keptStates;
        Q_EMIT agentStatesChanged();
    }

    // Receives the statuses as detected, before withWaits() marks further agents as waiting.
    m_displayDebouncer.update(m_agents);

    QList<AgentEventCenter::Agent> observed;
    observed.reserve(m_agents.size());
    for (const AgentRow& row : std::as_const(m_agents))
        observed.append(eventAgent(row));
    // Must come before withWaits(), which reads awaitingInput() and should find it brought up to
    // date with this pass.
    m_events->observe(observed, now);

    const int working = int(std::count_if(
        m_agents.cbegin(), m_agents.cend(), [](const AgentRow& row) { return row.status == AgentStatus::working; }));
    // Advanced on a copy, so setActivity() can compare old with new and signal only a real change.
    ActivityTracker activity = m_activity;
    activity.advance(working, int(m_agents.size()), now, Calendar::current());
    setActivity(activity);

    QList<AgentRow> sorted = withWaits(m_agents, now);
    // The rows observers last saw are put back for a moment, so that setAgents() compares against
    // them. Left with the new unsorted rows, it would find no difference whenever sorting changed
    // nothing, and the signal would be missed.
    m_agents = published;
    setAgents(sorted);

    // Counted after the waits were marked: an agent that awaits input no longer keeps the computer
    // awake, while the activity count above went by the detected status.
    const bool anyWorking = std::any_of(
        m_agents.cbegin(), m_agents.cend(), [](const AgentRow& row) { return row.status == AgentStatus::working; });
    m_keepAwake.update(m_settings.keepAwake() && anyWorking);
    setKeepingAwake(m_keepAwake.isActive());
}

AgentEventCenter::Agent PortMonitor::eventAgent(const AgentRow& row)
{
    AgentEventCenter::Agent agent;
    agent.member = row.member();
    agent.label = row.label();
    agent.status = row.status;
    agent.statusFromClaudeSession = row.statusSource == AgentStatusSource::claude;
    agent.statusSince = row.statusSince;
    agent.orcaState = row.orcaState;
    return agent;
}

// ---- Waits ----------------------------------------------------------------------

void PortMonitor::updateWaits(const QDateTime& now)
{
    // Used between passes, on rows that may be marked already. Marks are only added here; an agent
    // that has stopped waiting loses its mark when the next pass builds the rows again.
    setAgents(withWaits(m_agents, now));
}

QList<AgentRow> PortMonitor::withWaits(QList<AgentRow> rows, const QDateTime& now)
{
    const QHash<AgentController::Member, QDateTime>& awaiting = m_events->awaitingInput();
    QList<WaitTracker::Waiting> waiting;
    for (AgentRow& row : rows) {
        const auto since = awaiting.constFind(row.member());
        // A paused agent keeps its status and stays out of the queue, even if it was awaiting
        // input when it was paused.
        if (since != awaiting.cend() && row.status != AgentStatus::paused)
            row.status = AgentStatus::waiting;
        if (row.status != AgentStatus::waiting)
            continue;
        std::optional<QDateTime> start = row.statusSince;
        // The earlier of the two times counts: a status since 10:05 and an event at 10:03 give
        // 10:03. With neither known, the tracker gets no start.
        if (since != awaiting.cend() && (!start || *since < *start))
            start = *since;
        waiting.append({row.member(), row.label(), start});
    }

    saveFinishedDayWaits(now);
    setWaits(m_waitTracker.update(waiting, now, Calendar::current()));

    QHash<AgentController::Member, qsizetype> position;
    // Positions come from the queue the tracker has just updated. insert() replaces, so an agent
    // with several entries is placed by its last one.
    for (qsizetype i = 0; i < m_waits.queue.size(); ++i)
        position.insert(m_waits.queue[i].member, i);
    std::stable_sort(rows.begin(), rows.end(), [&position](const AgentRow& a, const AgentRow& b) {
        if (a.status != b.status)
            return statusRank(a.status) < statusRank(b.status);
        // Agents outside the queue all get 0, so rows of the other statuses fall through to
        // memory: of two working agents, one with 300 MB comes before one with 200 MB.
        const qsizetype pa = position.value(a.member(), 0);
        const qsizetype pb = position.value(b.member(), 0);
        if (pa != pb)
            return pa < pb;
        const quint64 ma = a.memoryBytes.value_or(0);
        const quint64 mb = b.memoryBytes.value_or(0);
        if (ma != mb)
            return ma > mb;
        // The pid settles what is left, so equal rows do not swap places from pass to pass.
        return a.pid < b.pid;
    });
    return rows;
}

// ---- Usage schedule -----------------------------------------------------------------

void PortMonitor::refreshUsageIfDue()
{
    // Today's usage is not read from transcripts yet; the budget step still
    // keeps its bookkeeping in step with the agent rows.
    applyBudgets(m_environment.now());
}

void PortMonitor::applyBudgets(const QDateTime& now)
{
    const QString today = Calendar::current().dayKey(now);
    // What the user resumed counts for one day; the first call on a new day forgets it.
    if (today != m_autoPauseDay) {
        m_autoPauseDay = today;
        m_resumedByUser.clear();
    }
    QSet<AgentController::Member> members;
    for (const AgentRow& row : std::as_const(m_agents))
        members.insert(row.member());
    // Agents that have ended are forgotten in both sets. Members carry the start second, so a
    // reused pid does not match an old entry.
    m_autoPaused.intersect(members);
    m_resumedByUser.intersect(members);
}

void PortMonitor::saveFinishedDayWaits(const QDateTime& now)
{
    // No day records are written yet, so a finished day's waits have nowhere
    // to go; the day they belong to is still followed.
    m_waitsDay = Calendar::current().dayKey(now);
}

// ---- Task titles ------------------------------------------------------------------------

void PortMonitor::refreshTaskTitlesIfDue(bool watched, std::function<void()> done)
{
    // In a full pass this still sees the rows of the pass before, so the first Orca agent to
    // appear gets its title one full pass later.
    const bool anyOrca = std::any_of(m_agents.cbegin(), m_agents.cend(),
        [](const AgentRow& row) { return row.terminal && row.terminal->is<TerminalLocator::Orca>(); });
    const std::chrono::nanoseconds now = m_environment.monotonicNow();
    // `watched` stands in for a visible panel and nothing more: the need for an Orca agent and the
    // 10 s between fetches still apply.
    if ((!watched && !isPanelVisible()) || !anyOrca
        || (m_lastTitleFetch && now - *m_lastTitleFetch < titleFetchInterval)) {
        done();
        return;
    }
    // Noted before the fetch starts, so a failing tool is not run again at once and a second
    // caller meanwhile is turned away.
    m_lastTitleFetch = now;
    // Looking for the tool touches the file system, so it runs with the tool.
    const QFuture<std::optional<QHash<QString, QString>>> fetched = runInBackground(
        []() -> std::optional<QHash<QString, QString>> {
            const std::optional<QString> tool = ToolPaths::find(Tool::Orca);
            if (!tool || !isTrustedTool(*tool))
                return std::nullopt;
            const std::optional<ProcessRunner::Output> output = ProcessRunner::run(*tool,
                {QStringLiteral("terminal"), QStringLiteral("list"), QStringLiteral("--json")}, titleToolTimeout);
            // An empty optional means the fetch failed, which is different from an empty list of
            // titles: the titles of the last good fetch then stay.
            if (!output || output->status != 0)
                return std::nullopt;
            return OrcaTerminalTitles::parse(output->output);
        },
        &backgroundPool());
    whenFinished(fetched, this, [this, done = std::move(done)](std::optional<QHash<QString, QString>> titles) {
        if (titles)
            setTaskTitles(*titles);
        done();
    });
}

QFuture<void> PortMonitor::refreshTaskTitlesForPhone()
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    refreshTaskTitlesIfDue(true, [this, promise] {
        // The titles are put into the current rows right away, since otherwise they would first
        // show after the next agent update. This also runs when no fetch was due, and then
        // setAgents() finds nothing changed.
        QList<AgentRow> rows = m_agents;
        for (AgentRow& row : rows) {
            const auto* orca = row.terminal ? row.terminal->get<TerminalLocator::Orca>() : nullptr;
            if (!orca)
                continue;
            const auto title = m_taskTitles.constFind(orca->handle);
            row.taskTitle = title == m_taskTitles.cend() ? std::nullopt : std::optional<QString>(*title);
        }
        setAgents(rows);
        promise->finish();
    });
    return future;
}

// ---- Containers ------------------------------------------------------------------------------

void PortMonitor::refreshContainersIfDue(bool hostPresent, bool force, std::function<void()> done)
{
    // Checked before `force`, so even a forced refresh empties the list when no host is listening.
    if (!hostPresent) {
        setContainers({});
        done();
        return;
    }
    const std::chrono::nanoseconds now = m_environment.monotonicNow();
    // The interval is chosen at each call: a listing 20 s old is recent enough while the panel is
    // hidden, but overdue once it is shown.
    const std::chrono::nanoseconds interval = isPanelVisible() ? dockerVisibleInterval : dockerHiddenInterval;
    if (!force && m_lastDockerScan && now - *m_lastDockerScan < interval) {
        done();
        return;
    }
    // Noted at the start, so a listing that fails also waits out the interval before the next try.
    m_lastDockerScan = now;
    whenFinished(runInBackground(m_environment.listContainers, &backgroundPool()), this,
        [this, done = std::move(done)](std::optional<QList<Container>> listed) {
            // A failed listing leaves containers and their action states as they were; `done`
            // still runs, so the pass goes on to publish the ports.
            if (listed) {
                setContainers(*listed);
                QSet<QString> ids;
                for (const Container& container : std::as_const(*listed))
                    ids.insert(container.id);
                // States of containers missing from the new list are dropped, or they would linger
                // for ids nobody can act on.
                QHash<QString, KillState> kept;
                for (auto it = m_containerStates.cbegin(); it != m_containerStates.cend(); ++it) {
                    if (ids.contains(it.key()))
                        kept.insert(it.key(), *it);
                }
                if (kept != m_containerStates) {
                    m_containerStates = kept;
                    Q_EMIT containerStatesChanged();
                }
            }
            done();
        });
}

// ---- Setters of the core's own published values ---------------------------------------------------

void PortMonitor::setLastError(const std::optional<QString>& error)
{
    if (error == m_lastError)
        return;
    m_lastError = error;
    Q_EMIT lastErrorChanged();
}

void PortMonitor::setLastUpdated(const std::optional<QDateTime>& date)
{
    if (date == m_lastUpdated)
        return;
    m_lastUpdated = date;
    Q_EMIT lastUpdatedChanged();
}

void PortMonitor::setRefreshing(bool refreshing)
{
    if (refreshing == m_isRefreshing)
        return;
    m_isRefreshing = refreshing;
    Q_EMIT isRefreshingChanged();
}

void PortMonitor::setActivity(const ActivityTracker& activity)
{
    if (activity == m_activity)
        return;
    m_activity = activity;
    Q_EMIT activityChanged();
}

void PortMonitor::setKeepingAwake(bool keeping)
{
    if (keeping == m_isKeepingAwake)
        return;
    m_isKeepingAwake = keeping;
    Q_EMIT isKeepingAwakeChanged();
}

void PortMonitor::setTaskTitles(const QHash<QString, QString>& titles)
{
    // No signal here: titles reach observers through the agent rows that carry them.
    m_taskTitles = titles;
}

// ---- URL events and the caller lookup -------------------------------------------------

QList<ProcessKey> PortMonitor::ancestry(qint32 pid)
{
    return ProcessTable::chainOf(pid).links;
}

std::optional<AgentRow> PortMonitor::agentContaining(const QList<ProcessKey>& chain) const
{
    // The links are tried from the sender upwards, so with one agent running inside another the
    // event goes to the inner one.
    for (const ProcessKey& link : chain) {
        const auto row = std::find_if(
            m_agents.cbegin(), m_agents.cend(), [&link](const AgentRow& each) { return each.pid == link.pid; });
        // Another start second is a process that reused the pid: go on up.
        if (row != m_agents.cend() && row->startSec == link.startSec)
            return *row;
    }
    return std::nullopt;
}

void PortMonitor::refreshForUnownedSender(std::function<void(bool refreshed)> then)
{
    const std::chrono::nanoseconds now = m_environment.monotonicNow();
    // Events from processes that belong to no agent could otherwise start a pass each. Within 2 s
    // of the last such refresh the caller is told `false` and no pass is run.
    if (now - m_lastEventLookup < unownedLookupInterval) {
        then(false);
        return;
    }
    m_lastEventLookup = now;
    refreshAgentsAfterCurrent([then = std::move(then)] { then(true); });
}

void PortMonitor::handleAgentEvent(const QUrl& url)
{
    const std::optional<AgentEventURL::Event> event = AgentEventURL::parse(url.toString(QUrl::FullyEncoded));
    // A URL that does not parse as an event is dropped without any effect.
    if (!event)
        return;
    qCDebug(lcMonitor).noquote() << "agent event received:" << url.toString(QUrl::FullyEncoded);
    // The sender's chain is read off the main thread, a link at a time and
    // all the way up, as a shared server anywhere on it drops the event; each
    // link keeps its start second, so it still tells a reused pid apart
    // afterwards.
    const QFuture<ProcessTable::Chain> looked
        = runInBackground([pid = event->pid] { return ProcessTable::chainOf(pid); }, &senderPool());
    whenFinished(looked, this, [this, kind = event->kind](const ProcessTable::Chain& sender) {
        // A shared Codex app-server runs the hooks of several agents; the
        // Codex client reports those agents instead.
        if (sender.viaSharedServer)
            return;
        // The event is passed on even without an agent, as `nullopt`. The waits are updated
        // straight after, so a new wait shows without waiting for the next tick.
        auto deliver = [this, kind](const std::optional<AgentRow>& agent) {
            const QDateTime now = m_environment.now();
            m_events->handleHook(kind, agent ? std::optional(eventAgent(*agent)) : std::nullopt, now);
            updateWaits(now);
        };
        // A known agent is served from the current rows, without a pass.
        if (const std::optional<AgentRow> agent = agentContaining(sender.links)) {
            deliver(agent);
            return;
        }
        // The agent may have started since the last pass, so the chain read earlier is matched
        // again after a refresh. It is not read anew, as the sender may have ended by then.
        refreshForUnownedSender([this, chain = sender.links, deliver](
                                    bool refreshed) { deliver(refreshed ? agentContaining(chain) : std::nullopt); });
    });
}

void PortMonitor::flushHistory(const UsageSnapshot* usage, bool force, const QDateTime& now)
{
    // No day record is kept yet, so there is nothing that could differ from
    // the last one written.
    Q_UNUSED(usage);
    Q_UNUSED(force);
    Q_UNUSED(now);
}

} // namespace pomarel
