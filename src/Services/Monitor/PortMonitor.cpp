#include "Services/Monitor/PortMonitor.h"

#include "Platform/BootTimer.h"
#include "Platform/Calendar.h"
#include "Platform/Clock.h"
#include "Platform/XdgPaths.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Settings/UserDefaults.h"
#include "Services/Monitor/PortMonitorSupport.h"
#include "Services/Agents/TerminalJumper.h"
#include "Shared/JsonCoding.h"

#include <QApplication>
#include <QMenu>
#include <QPromise>
#include <QSettings>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <unistd.h>
#include <utility>

Q_LOGGING_CATEGORY(lcMonitor, "pomarel.monitor")

namespace pomarel {

namespace {

const QString kPausedMembers = QStringLiteral("pausedMembers");

// The agent controller keeps what it paused under "pausedMembers" in the
// application's settings, as JSON text, so the next run can thaw it.
AgentController::Environment controllerEnvironment(QSettings* defaults)
{
    AgentController::Environment environment = AgentController::Environment::live();
    environment.loadPausedMembers = [defaults]() -> QJsonValue {
        const QVariant stored = defaults->value(kPausedMembers);
        if (!stored.isValid())
            return QJsonValue(QJsonValue::Undefined);
        return JsonCoding::decode(stored.toString().toUtf8()).value_or(QJsonValue(QJsonValue::Undefined));
    };
    // Every pass re-pauses what the controller keeps paused and saves its
    // record again; the file is only rewritten when the record changed.
    environment.savePausedMembers = [defaults](const QJsonValue& value) {
        const std::optional<QByteArray> text = JsonCoding::encode(value);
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
        UserDefaults::save(defaults);
    };
    return environment;
}

// Whether some window of the application other than the tray icon and its
// menus is on screen. A program without widgets has none. Asked several
// times a pass: it looks through the few windows the platform shows, not
// through every widget of the application (the panel's rows are thousands).
// Every widget window on screen has a native window, and a native window
// leads back to its widget.
bool applicationWindowOnScreen()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.cbegin(), windows.cend(), [](const QWindow* native) {
        if (!native->handle())
            return false;
        const QWidget* window = QWidget::find(native->winId());
        if (!window || !window->isWindow() || !window->isVisible() || window->isMinimized()
            || window->windowType() == Qt::ToolTip || window->windowType() == Qt::Desktop
            || qobject_cast<const QMenu*>(window))
            return false;
        const QLatin1String className(window->metaObject()->className());
        return !className.contains(QLatin1String("SystemTray")) && !className.contains(QLatin1String("StatusBar"));
    });
}

} // namespace

PortMonitor::Environment PortMonitor::Environment::live()
{
    Environment environment;
    environment.scanPorts = [] { return PortScanner::scan(); };
    environment.listContainers = [] { return DockerScanner::list(); };
    environment.performContainerAction
        = [](DockerScanner::Action action, const QString& id) { return DockerScanner::perform(action, id); };
    environment.jumpToTerminal = [](const TerminalLocator& locator) { return TerminalJumper::jump(locator); };
    environment.panelWindowOnScreen = [] { return applicationWindowOnScreen(); };
    environment.monotonicNow = [] { return std::chrono::nanoseconds(Clock::systemElapsedNs()); };
    // In UTC: the monitor compares, stores and counts days from these
    // instants, and a local time is put through the C library's time zone
    // (which looks at /etc/localtime) at every conversion. Whatever shows a
    // time converts it to local time itself.
    environment.now = [] { return QDateTime::currentDateTimeUtc(); };
    environment.sleep = [](std::chrono::milliseconds delay, QObject* context, std::function<void()> then) {
        BootTimer::singleShot(delay, context, std::move(then));
    };
    return environment;
}

PortMonitor::PortMonitor(AppSettings& settings, UsageHistoryStore history, QObject* parent)
    : PortMonitor(settings, std::move(history), Environment::live(), parent)
{ }

PortMonitor::PortMonitor(AppSettings& settings, UsageHistoryStore history, Environment environment, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_environment(std::move(environment))
    , m_history(std::move(history))
    , m_usageTracker(m_environment.claudeTranscripts ? *m_environment.claudeTranscripts
                                                     : XdgPaths::home() + QStringLiteral("/.claude/projects"),
          m_environment.codexTranscripts ? *m_environment.codexTranscripts
                                         : XdgPaths::home() + QStringLiteral("/.codex/sessions"))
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
    // A budget edited, raised or removed applies to the figures at hand at
    // once: what it paused goes on without waiting for the next usage read.
    connect(&m_settings, &AppSettings::budgetsChanged, this, [this] {
        if (m_usage)
            applyBudgets(*m_usage, m_environment.now());
    });
    if (m_environment.inert)
        m_todayWaitsRestored = true;
    else {
        m_sessionWatch = new ClaudeSessionWatch(m_claudeReader.directory, this);
        connect(m_sessionWatch, &ClaudeSessionWatch::changed, this,
            [this](const QList<qint32>& pids) { sessionFilesChanged(pids); });
        restoreTodayWaits();
        m_events->expectHandover();
        takeOverTurns();
    }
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
    return m_isPanelOpen && m_environment.panelWindowOnScreen && m_environment.panelWindowOnScreen();
}

void PortMonitor::setRows(const QList<PortRow>& rows)
{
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
constexpr std::chrono::milliseconds idleInterval = 15s;
// While hidden, a tick runs a full pass only once the last one is this old.
constexpr std::chrono::nanoseconds fullRefreshAge = 14500ms;
// How long a refresh for an event waits for a running pass, checking this often.
constexpr std::chrono::nanoseconds passWaitLimit = 3s;
constexpr std::chrono::milliseconds passWaitStep = 50ms;

} // namespace

void PortMonitor::start()
{
    if (m_sessionWatch)
        m_sessionWatch->arm();
    if (!m_loopStarted)
        restartLoop();
}

void PortMonitor::restartLoop()
{
    m_loopStarted = true;
    const quint64 generation = ++m_loopGeneration;
    m_loopDeadline.reset();
    ++m_loopSleep;
    // The first tick runs as soon as the event loop turns, never inside the
    // caller (a panel being shown, the tray starting up).
    QTimer::singleShot(0, this, [this, generation] { tick(generation); });
}

void PortMonitor::tick(quint64 generation)
{
    if (generation != m_loopGeneration)
        return;
    auto sleepThenTick = [this, generation] {
        if (generation != m_loopGeneration)
            return;
        std::chrono::milliseconds interval = idleInterval;
        if (isPanelVisible())
            interval = visibleInterval;
        else if (m_settings.notifyEnabled() && anyAgentWorking())
            interval = busyInterval;
        sleepUntil(generation, m_environment.monotonicNow() + interval);
    };
    const bool recentFullPass = m_lastFullRefresh && m_environment.monotonicNow() - *m_lastFullRefresh < fullRefreshAge;
    if (!isPanelVisible() && recentFullPass) {
        // Between the full passes of a hidden panel only the agents already
        // known are followed (their trees, not the whole machine); a new
        // agent is found by the next full pass, or at once by its events.
        QList<qint32> followed;
        followed.reserve(m_agents.size());
        for (const AgentRow& row : std::as_const(m_agents))
            followed.append(row.pid);
        refreshAgents(sleepThenTick, std::move(followed));
        return;
    }
    fullRefresh(sleepThenTick);
}

void PortMonitor::sleepUntil(quint64 generation, std::chrono::nanoseconds deadline)
{
    m_loopDeadline = deadline;
    const quint64 sleep = ++m_loopSleep;
    const std::chrono::nanoseconds remaining
        = std::max(deadline - m_environment.monotonicNow(), std::chrono::nanoseconds(0));
    m_environment.sleep(std::chrono::ceil<std::chrono::milliseconds>(remaining), this, [this, generation, sleep] {
        if (sleep == m_loopSleep)
            endSleep(generation);
    });
}

void PortMonitor::endSleep(quint64 generation)
{
    if (generation != m_loopGeneration || !m_loopDeadline)
        return;
    if (m_environment.monotonicNow() < *m_loopDeadline) {
        // The timer ended early by the clock that counts time asleep.
        sleepUntil(generation, *m_loopDeadline);
        return;
    }
    m_loopDeadline.reset();
    ++m_loopSleep; // the sleep still pending, if any, ends nothing
    tick(generation);
}

void PortMonitor::computerWoke()
{
    BootTimer::checkAll();
    endSleep(m_loopGeneration);
}

void PortMonitor::setPanelOpen(bool open)
{
    m_openPanels = open ? m_openPanels + 1 : std::max(0, m_openPanels - 1);
    if ((m_openPanels > 0) != m_isPanelOpen) {
        m_isPanelOpen = m_openPanels > 0;
        Q_EMIT isPanelOpenChanged();
        restartLoop();
    }
}

QFuture<void> PortMonitor::refresh()
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    auto finish = [promise] { promise->finish(); };
    if (m_isRefreshing && !m_environment.inert) {
        // Ends with the full pass the running one owes this request, not
        // with the running one, which started before it.
        m_refreshRequested = true;
        m_requestedPassWaiters.append(std::move(finish));
        return future;
    }
    fullRefresh(std::move(finish));
    return future;
}

void PortMonitor::fullRefresh(std::function<void()> done)
{
    if (m_environment.inert) {
        done();
        return;
    }
    if (m_isRefreshing) {
        // The running pass does one more full pass for this request.
        m_refreshRequested = true;
        done();
        return;
    }
    setRefreshing(true);
    m_refreshRequested = false;
    runFullPasses(std::move(done));
}

void PortMonitor::runFullPasses(std::function<void()> done)
{
    // The requests made so far are answered by this pass.
    QList<std::function<void()>> waiters = std::exchange(m_requestedPassWaiters, {});
    refreshOnce(true, [this, done = std::move(done), waiters = std::move(waiters)]() mutable {
        for (const std::function<void()>& waiter : std::as_const(waiters))
            waiter();
        if (m_refreshRequested) {
            m_refreshRequested = false;
            runFullPasses(std::move(done));
            return;
        }
        setRefreshing(false);
        done();
    });
}

void PortMonitor::refreshAgents(std::function<void()> done, std::optional<QList<qint32>> followed)
{
    if (m_environment.inert || m_isRefreshing) {
        done();
        return;
    }
    setRefreshing(true);
    auto finish = [this, done = std::move(done)]() mutable {
        setRefreshing(false);
        if (m_refreshRequested)
            fullRefresh(std::move(done));
        else
            done();
    };
    if (followed)
        agentsOnlyPass(std::move(finish), std::move(followed));
    else
        refreshOnce(false, std::move(finish));
}

void PortMonitor::refreshAgentsAfterCurrent(std::function<void()> done)
{
    const std::chrono::nanoseconds deadline = m_environment.monotonicNow() + passWaitLimit;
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
    return !m_events->tracker().stretches().isEmpty() || m_events->anyOrcaWorking() || m_events->anyClaudeWorking();
}

// ---- Setters of the core's own published values ---------------------------------------------------

void PortMonitor::setUsage(std::shared_ptr<const UsageSnapshot> usage)
{
    const bool same = usage == m_usage || (usage && m_usage && *usage == *m_usage);
    if (same)
        return;
    m_usage = std::move(usage);
    Q_EMIT usageChanged();
}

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
    m_taskTitles = titles;
}
} // namespace pomarel
