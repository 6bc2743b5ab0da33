/*
 * Joins the listening sockets with process details, CPU use, owners, connections and containers
 * into sorted rows, one per process. Sockets are grouped by pid, each group becomes a row, and the
 * rows are then ordered by group, project, lowest port and pid. A separate function takes finished
 * rows and makes one extra row for containers that none of them carries, so it has to run after
 * the others are built. Each row's ports are kept sorted and free of duplicates, which both the
 * connection count and the ordering rely on.
 */
#include "Services/Ports/RowBuilder.h"

#include "Services/Ports/DockerScanner.h"
#include "Services/Ports/FrameworkDetector.h"
#include "Services/Processes/ProcessClassifier.h"

#include <QSet>
#include <algorithm>

namespace pomarel::RowBuilder {

namespace {

QString lastComponent(const QString& path)
{
    // A trailing slash is ignored, so "/home/me/app/" gives "app"; "/" has no parts and is
    // returned unchanged.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? path : parts.last();
}

PortRow buildRow(qint32 pid, const QList<const ListeningSocket*>& sockets, const ProcessDetails* details,
    const QHash<qint32, double>& cpuPercent, quint32 currentUID, const QString& home,
    const QHash<qint32, QString>& owners, const QHash<qint32, QList<qint64>>& established,
    const QHash<qint32, ProcessEntry>& processes, const QList<Container>& containers)
{
    PortRow row;
    row.pid = pid;
    row.name = sockets.isEmpty() ? QStringLiteral("?") : sockets.first()->command;
    // The uid from the details wins over the one reported with the socket. If neither is known,
    // the row is not killable.
    std::optional<quint32> uid = details ? details->uid : std::nullopt;
    if (!uid && !sockets.isEmpty())
        uid = sockets.first()->uid;

    for (const ListeningSocket* socket : sockets)
        row.ports.append(socket->port);
    std::sort(row.ports.begin(), row.ports.end());
    row.ports.erase(std::unique(row.ports.begin(), row.ports.end()), row.ports.end());

    const QStringList arguments = details ? details->arguments : QStringList();
    row.commandLine = commandLine(arguments);
    if (details) {
        row.cwd = details->cwd;
        row.executablePath = details->executablePath;
        row.pgid = details->pgid;
        row.memoryBytes = details->memoryBytes;
        row.gitBranch = details->gitBranch;
    }
    if (const auto it = cpuPercent.constFind(pid); it != cpuPercent.cend())
        row.cpuPercent = *it;

    row.group = ProcessClassifier::group(row.name, row.executablePath, uid, currentUID, home);
    row.isKillable = uid && *uid == currentUID;
    if (const auto it = owners.constFind(pid); it != owners.cend())
        row.owner = *it;
    if (const auto it = processes.constFind(pid); it != processes.cend()) {
        row.startSec = it->startSec;
        row.startTicks = it->startTicks;
    }

    if (const auto it = established.constFind(pid); it != established.cend()) {
        // Counts connections whose local end is a listening port: ports 3000 and 5173 with
        // connections on 3000, 3000 and 50222 give 2, as the last is not on a listening port.
        for (qint64 port : *it) {
            if (std::binary_search(row.ports.cbegin(), row.ports.cend(), port))
                ++row.inboundConnections;
        }
    }

    if (details && details->repository) {
        const QString& root = details->repository->root;
        row.projectRoot = root;
        row.project = lastComponent(root);
        // The slash keeps "/src/app2" from passing as a folder inside "/src/app". For that root,
        // "/src/app/web/ui" gives "web/ui", and the root itself gives no subpath.
        const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
        if (row.cwd && row.cwd->startsWith(prefix) && row.cwd->size() > prefix.size())
            row.projectSubpath = row.cwd->mid(prefix.size());
    }

    row.framework = FrameworkDetector::detect(arguments, row.name);

    // Only rows whose name is a Docker host process get containers, namely those publishing one of
    // the row's ports.
    if (DockerScanner::hostProcessNames().contains(row.name)) {
        for (const Container& container : containers) {
            const bool published = std::any_of(container.ports.cbegin(), container.ports.cend(),
                [&](const Container::PortMapping& m) { return row.ports.contains(qint64(m.host)); });
            if (published)
                row.containers.append(container);
        }
    }
    return row;
}

QString projectKey(const PortRow& row)
{
    if (row.group != ProcessGroup::dev)
        return QString();
    // "~" sorts after ASCII letters and digits, so development rows without a project follow those
    // named with them. Lower case puts "Shop" and "shop" together.
    return row.project ? row.project->toLower() : QStringLiteral("~");
}

} // namespace

std::optional<QString> commandLine(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return std::nullopt;
    QStringList parts = arguments;
    // Only the program loses its folder: "/usr/bin/node server.js" becomes "node server.js".
    // Arguments are joined without quoting, so the text cannot be split back reliably.
    parts.first() = lastComponent(parts.first());
    return parts.join(QLatin1Char(' '));
}

std::optional<PortRow> engineRow(const QList<PortRow>& rows, const QList<Container>& containers,
    const ProcessEntry& engine)
{
    // Ids of containers already shown on some row, so that the engine row does not repeat them.
    QSet<QString> carried;
    for (const PortRow& row : rows) {
        for (const Container& container : row.containers)
            carried.insert(container.id);
    }
    PortRow row;
    row.pid = engine.pid;
    row.name = engine.name;
    row.group = ProcessGroup::dataContainer;
    row.isKillable = false;
    row.startSec = engine.startSec;
    row.startTicks = engine.startTicks;
    for (const Container& container : containers) {
        if (container.ports.isEmpty() || carried.contains(container.id))
            continue;
        row.containers.append(container);
        for (const Container::PortMapping& mapping : container.ports)
            row.ports.append(mapping.host);
    }
    // When every container with ports is already shown, there is no engine row.
    if (row.containers.isEmpty())
        return std::nullopt;
    std::sort(row.ports.begin(), row.ports.end());
    row.ports.erase(std::unique(row.ports.begin(), row.ports.end()), row.ports.end());
    return row;
}

// The first difference decides. Rows for different pids never compare equal, which makes their
// order repeatable between refreshes.
bool sortsBefore(const PortRow& a, const PortRow& b)
{
    if (a.group != b.group)
        return int(a.group) < int(b.group);
    const QString keyA = projectKey(a);
    const QString keyB = projectKey(b);
    if (keyA != keyB)
        return keyA < keyB;
    // The first port is the lowest, as the list is sorted; a row without ports counts as 0 and
    // comes first among its equals.
    const qint64 portA = a.ports.isEmpty() ? 0 : a.ports.first();
    const qint64 portB = b.ports.isEmpty() ? 0 : b.ports.first();
    if (portA != portB)
        return portA < portB;
    return a.pid < b.pid;
}

QList<PortRow> rows(const QList<ListeningSocket>& sockets, const QHash<qint32, ProcessDetails>& details,
    const QHash<qint32, double>& cpuPercent, quint32 currentUID, const QString& home,
    const QHash<qint32, QString>& owners, const QHash<qint32, QList<qint64>>& established,
    const QHash<qint32, ProcessEntry>& processes, const QList<Container>& containers)
{
    // Group by pid, keeping the pids in the order of their first socket.
    QList<qint32> order;
    // The pointers refer to elements of the caller's list, which must stay unchanged until the
    // rows are built.
    QHash<qint32, QList<const ListeningSocket*>> byPid;
    for (const ListeningSocket& socket : sockets) {
        auto& list = byPid[socket.pid];
        if (list.isEmpty())
            order.append(socket.pid);
        list.append(&socket);
    }
    QList<PortRow> result;
    result.reserve(order.size());
    for (qint32 pid : order) {
        const auto it = details.constFind(pid);
        // A process without details still gets a row, filled from its sockets and the other
        // tables.
        result.append(buildRow(pid, byPid.value(pid), it != details.cend() ? &*it : nullptr, cpuPercent, currentUID,
            home, owners, established, processes, containers));
    }
    std::stable_sort(result.begin(), result.end(), sortsBefore);
    return result;
}

} // namespace pomarel::RowBuilder
