#pragma once

// A monitor for the Ports tab's tests: a real PortMonitor in a temporary home
// whose loop never runs, so a test holds its state with setRows and
// setContainers. Docker commands go to `docker`, which a test replaces.

#include "Services/Settings/AppSettings.h"
#include "Services/Monitor/PortMonitor.h"
#include "Support/TempHome.h"

#include <QElapsedTimer>
#include <QSettings>
#include <memory>

namespace pomarel::test {

// A monitor environment that touches nothing: no ports, no containers, a
// loop that never sleeps its way to a pass; docker commands go to `docker`
// (called off the main thread). `scan` stands in for lsof; none lists nothing.
inline PortMonitor::Environment inertPortsEnvironment(std::function<bool(DockerScanner::Action, const QString&)> docker,
    std::chrono::milliseconds killGrace, std::function<PortScanner::Result()> scan = {})
{
    PortMonitor::Environment environment;
    environment.killGracePeriod = killGrace;
    environment.scanPorts
        = [scan] { return QtFuture::makeReadyFuture(scan ? scan() : PortScanner::Result(LsofScan {})); };
    environment.listContainers = [] { return std::optional<QList<Container>>(QList<Container> {}); };
    environment.performContainerAction = std::move(docker);
    environment.jumpToTerminal
        = [](const TerminalLocator&) { return QtFuture::makeReadyFuture(std::optional<QString>()); };
    environment.panelWindowOnScreen = [] { return true; };
    environment.monotonicNow = [] {
        static QElapsedTimer clock = [] {
            QElapsedTimer timer;
            timer.start();
            return timer;
        }();
        return std::chrono::nanoseconds(clock.nsecsElapsed());
    };
    environment.now = [] { return QDateTime::currentDateTime(); };
    environment.sleep = [](std::chrono::milliseconds, QObject*, std::function<void()>) {};
    AgentController::Environment controller = AgentController::Environment::live();
    controller.loadPausedMembers = [] { return QJsonValue(QJsonValue::Undefined); };
    controller.savePausedMembers = [](const QJsonValue&) {};
    environment.controller = controller;
    return environment;
}

struct PortsTabMonitor {
    TempHome home;
    QSettings defaults {home.file(QStringLiteral("Pomarel.conf")), QSettings::IniFormat};
    AppSettings settings {&defaults};
    // The docker command: answers whether it succeeded. Runs off the main thread.
    std::function<bool(DockerScanner::Action, const QString&)> docker
        = [](DockerScanner::Action, const QString&) { return true; };
    // What lsof answers to the monitor's passes.
    std::function<PortScanner::Result()> scan = [] { return PortScanner::Result(LsofScan {}); };
    std::unique_ptr<PortMonitor> monitor;

    // `killGrace`: how long a SIGTERM is given before the row asks for force.
    explicit PortsTabMonitor(std::chrono::milliseconds killGrace = std::chrono::milliseconds(3000))
        : monitor(std::make_unique<PortMonitor>(settings, UsageHistoryStore(home.file(QStringLiteral("history"))),
            inertPortsEnvironment(
                [this](DockerScanner::Action action, const QString& id) { return docker(action, id); }, killGrace,
                [this] { return scan(); })))
    { }
};

} // namespace pomarel::test
