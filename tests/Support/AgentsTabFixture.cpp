/*
 * Builds a PortMonitor and a PanelView around stubbed surroundings, so that the Agents tab can be
 * tested on rows the test supplies. The constructor replaces the monitor's scans, jumps, sleep and
 * idle inhibitor, then installs the tab on the panel. Tests feed it through hold(), which like
 * show() turns the event loop so that the widgets catch up; agent() and liveAgent() make the rows.
 */
#include "Support/AgentsTabFixture.h"

#include "Platform/ProcFs.h"
#include "UI/agents/AgentsTab.h"
#include "UI/kit/ConfirmOverlay.h"
#include "UI/panel/PanelTabs.h"

#include <QApplication>
#include <QTimer>
#include <unistd.h>

namespace pomarel::test {

AgentsTabFixture::AgentsTabFixture()
    : defaults(std::make_unique<QSettings>(home.file(QStringLiteral("Pomarel.conf")), QSettings::IniFormat))
    , settings(std::make_unique<AppSettings>(defaults.get()))
{
    PortMonitor::Environment environment = PortMonitor::Environment::live();
    environment.scanPorts = [] { return QtFuture::makeReadyFuture(PortScanner::Result {}); };
    environment.listContainers = [] { return std::optional<QList<Container>> {}; };
    environment.performContainerAction = [](DockerScanner::Action, const QString&) { return false; };
    // Reads jumpError at the time of the jump, so a test can change the outcome after
    // construction.
    environment.jumpToTerminal = [this](const TerminalLocator& terminal) {
        jumps.append(terminal);
        return QtFuture::makeReadyFuture(jumpError);
    };
    environment.killGracePeriod = std::chrono::milliseconds(300);
    environment.killPollInterval = std::chrono::milliseconds(20);
    // Never calls its callback, so work that waits on this sleep does not go on.
    environment.sleep = [](std::chrono::milliseconds, QObject*, std::function<void()>) {};
    // The computer is kept awake whenever asked.
    struct GrantingInhibitor : IdleSleepInhibitor {
        // The number handed to done counts up from 1, so no two holds share one.
        void acquire(const QString&, Done done) override { done(++holds); }
        void release(std::uint32_t) override { }
        std::uint32_t holds = 0;
    };
    environment.idleSleepInhibitor = [] { return std::make_unique<GrantingInhibitor>(); };
    AgentController::Environment controller;
    controller.currentUID = quint32(getuid());
    controller.gracePeriod = std::chrono::milliseconds(300);
    controller.pollInterval = std::chrono::milliseconds(20);
    controller.ownPid = qint32(QCoreApplication::applicationPid());
    environment.controller = controller;
    monitor = std::make_unique<PortMonitor>(
        *settings, UsageHistoryStore(home.file(QStringLiteral("history"))), std::move(environment));
    panel = std::make_unique<PanelView>(&panelMonitor, true);
    panel->setOverlayFactory([](PanelView& owner, PanelView::Overlay overlay) -> QWidget* {
        return overlay == PanelView::Overlay::confirm ? owner.confirmOverlay() : nullptr;
    });
    tab = PanelTabs::installAgents(*panel, *monitor, settings.get());
    panel->setTab(PanelTab::agents);
}

AgentsTabFixture::~AgentsTabFixture()
{
    // Both go while jumps and jumpError still exist: as later members these would otherwise be
    // destroyed first, and the monitor's jump handler uses them through this.
    panel.reset();
    monitor.reset();
}

void AgentsTabFixture::show()
{
    panel->setAttribute(Qt::WA_DontShowOnScreen);
    panel->show();
    QApplication::processEvents();
}

void AgentsTabFixture::hold(const QList<AgentRow>& agents, const QList<qint64>& waitedSeconds)
{
    WaitSnapshot waits;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    int i = 0;
    for (const AgentRow& row : agents) {
        if (row.status != AgentStatus::waiting)
            continue;
        // Here i counts waiting rows only: with waits {90} and rows waiting, working, waiting, the
        // first has waited 90 seconds and the last the default 60.
        const qint64 waited = i < waitedSeconds.size() ? waitedSeconds[i] : 60;
        waits.queue.append({row.member(), row.label(), now.addSecs(-waited)});
        ++i;
    }
    monitor->setWaits(waits);
    monitor->setAgents(agents);
    QApplication::processEvents();
}

AgentRow AgentsTabFixture::agent(qint32 pid, AgentKind kind, AgentStatus status, const QString& project)
{
    AgentRow row;
    row.pid = pid;
    // Derived from the pid, so the same pid gives the same start on every call: pid 11 starts at
    // 1700000011.
    row.startSec = 1700000000 + quint64(pid);
    row.kind = kind;
    row.status = status;
    if (!project.isEmpty()) {
        row.edit().project = project;
        row.edit().cwd = QStringLiteral("/home/dev/") + project;
    }
    return row;
}

} // namespace pomarel::test

namespace pomarel::test {

AgentRow AgentsTabFixture::liveAgent(qint32 pid, AgentKind kind, AgentStatus status, const QString& project)
{
    AgentRow row = agent(pid, kind, status, project);
    // A pid that cannot be read keeps the made-up start second from agent().
    if (const auto stat = ProcFs::readStat(pid))
        row.startSec = ProcFs::startSecFromTicks(stat->startTicks);
    return row;
}

} // namespace pomarel::test
