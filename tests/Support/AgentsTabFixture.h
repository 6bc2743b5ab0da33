#pragma once

#include "Model/AgentListPlan.h"
#include "Model/AgentRow.h"
#include "Services/Settings/AppSettings.h"
#include "Services/Monitor/PortMonitor.h"
#include "Support/PanelFakes.h"
#include "Support/TempHome.h"
#include "UI/panel/PanelView.h"

#include <QSettings>
#include <memory>

namespace pomarel {
class AgentsTab;
}

namespace pomarel::test {

// Counts per roster bucket.
inline AgentCounts makeCounts(int waiting, int working, int idle)
{
    AgentCounts counts;
    counts.waiting = waiting;
    counts.working = working;
    counts.idle = idle;
    return counts;
}

// A panel with its Agents tab over a monitor that runs nothing: the test
// holds the monitor's agents and waits, and the monitor records the
// terminals it was asked to bring forward.
class AgentsTabFixture {
public:
    AgentsTabFixture();
    ~AgentsTabFixture();

    // Shows the panel (420 × the panel's height) offscreen on the Agents tab.
    void show();
    // Publishes `agents`, the waiting ones queued with the given wait starts
    // (seconds before now, in the order given).
    void hold(const QList<AgentRow>& agents, const QList<qint64>& waitedSeconds = {});

    // An agent row: pid, kind, status; the rest plain.
    static AgentRow agent(qint32 pid, AgentKind kind, AgentStatus status, const QString& project = {});

    TempHome home;
    std::unique_ptr<QSettings> defaults;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<PortMonitor> monitor;
    FakePanelMonitor panelMonitor;
    std::unique_ptr<PanelView> panel;
    AgentsTab* tab = nullptr;
    // The terminals the monitor was asked to bring to the front.
    QList<TerminalLocator> jumps;
    // What a jump answers: nothing for success, else the error text.
    std::optional<QString> jumpError;

    // A row for a live process of this test (its real start second).
    static AgentRow liveAgent(qint32 pid, AgentKind kind, AgentStatus status, const QString& project);
};

} // namespace pomarel::test
