/*
 * Builds a fixed list of seven rows that covers the variations a port listing has to show: with
 * and without project, flags, containers, CPU value and permission to kill. Each row starts from
 * devRow() with a pid and its ports, and the code then overwrites the fields that matter. Fields
 * not set here keep what devRow() gives them. Start times are relative to the current clock, while
 * the other values set here are constant.
 */
#pragma once

// A listing as the Ports tab shows one on a working day: dev servers of two
// projects (one left idle, one orphaned), a Docker host with two containers,
// a database and two system processes.

#include "Model/PortRow.h"
#include "Support/PortRowFixtures.h"

#include <QDateTime>

namespace pomarel::test {

inline QList<PortRow> portsTabRows()
{
    // Read once, so the start times below are measured from the same second.
    const quint64 now = quint64(QDateTime::currentSecsSinceEpoch());
    PortRow vite = devRow(4242, {5173, 5174});
    vite.name = QStringLiteral("vite");
    vite.project = QStringLiteral("shop");
    vite.projectSubpath = QStringLiteral("apps/web");
    vite.projectRoot = QStringLiteral("/home/dev/shop");
    vite.gitBranch = QStringLiteral("main");
    vite.framework = QStringLiteral("Vite");
    vite.cpuPercent = 12.6;
    // Shifting by 20 turns MiB into bytes: 182 << 20 is 190,840,832.
    vite.memoryBytes = 182ull << 20;
    vite.inboundConnections = 3;
    vite.owner = QStringLiteral("Claude Code · shop");
    // Ten minutes ago.
    vite.startSec = now - 600;

    PortRow api = devRow(4300, {3000, 3001});
    api.project = QStringLiteral("shop");
    api.projectRoot = QStringLiteral("/home/dev/shop");
    api.gitBranch = QStringLiteral("main");
    api.framework = QStringLiteral("Express");
    api.cpuPercent = 0.3;
    api.memoryBytes = 64ull << 20;
    // Shares the project and root of the row above but carries the idle flag, so one project has
    // both a busy and an idle server.
    api.flags = {RowFlag::idle};
    // 2 hours and 5 minutes ago, which is 7500 seconds.
    api.startSec = now - (2 * 3600 + 5 * 60);

    PortRow orphan = devRow(5100, {8080});
    orphan.name = QStringLiteral("python3");
    orphan.cwd = QStringLiteral("/tmp/old-demo");
    orphan.commandLine = QStringLiteral("python3 -m http.server 8080");
    orphan.flags = {RowFlag::parentExited};
    orphan.memoryBytes = 21ull << 20;
    // Cleared on purpose, so that the list has a row without a CPU reading.
    orphan.cpuPercent = std::nullopt;

    Container postgres {QStringLiteral("3f2a9c1d7b6e"), QStringLiteral("shop-db-1"), QStringLiteral("postgres:16"),
        QStringLiteral("Up 3 hours"), QStringLiteral("shop"), {{5432, 5432}}};
    // No compose project here, unlike the container above. The port pairs put the host side first:
    // 8443 and 8081 are ports of the docker row below, 443 and 80 are not.
    Container nginx {QStringLiteral("9b8c7d6e5f4a"), QStringLiteral("edge"), QStringLiteral("nginx:1.27"),
        QStringLiteral("Up 5 minutes"), std::nullopt, {{8443, 443}, {8081, 80}}};
    // Its ports are the host ports of both containers together; keep them in step when a
    // container's mapping changes.
    PortRow docker = devRow(900, {5432, 8081, 8443});
    docker.name = QStringLiteral("com.docker.backend");
    docker.group = ProcessGroup::dataContainer;
    docker.cpuPercent = 1.4;
    docker.memoryBytes = 410ull << 20;
    docker.containers = {postgres, nginx};

    PortRow redis = devRow(950, {6379});
    redis.name = QStringLiteral("redis-server");
    redis.group = ProcessGroup::dataContainer;
    redis.cwd = QStringLiteral("/var/lib/redis");
    redis.memoryBytes = 9ull << 20;

    PortRow cups = devRow(610, {631});
    cups.name = QStringLiteral("cupsd");
    cups.group = ProcessGroup::system;
    // The only row here that is explicitly marked as not killable.
    cups.isKillable = false;
    cups.memoryBytes = 7ull << 20;
    PortRow sync = devRow(1700, {22000});
    sync.name = QStringLiteral("syncthing");
    sync.group = ProcessGroup::system;
    sync.memoryBytes = 48ull << 20;

    return {vite, api, orphan, docker, redis, cups, sync};
}

} // namespace pomarel::test
