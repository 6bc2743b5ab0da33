#pragma once

#include "Model/Container.h"
#include "Model/ListeningSocket.h"
#include "Model/PortRow.h"
#include "Model/ProcessDetails.h"
#include "Model/ProcessEntry.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <optional>

namespace pomarel::RowBuilder {

// One row per listening process, sorted: dev rows first (by project, rows
// without a project last), then databases and containers, then system; then
// by first port and pid. Flags are left empty. `processes` holds the process
// table's entries of the listening pids, whose start times the rows keep.
QList<PortRow> rows(const QList<ListeningSocket>& sockets, const QHash<qint32, ProcessDetails>& details,
    const QHash<qint32, double>& cpuPercent, quint32 currentUID, const QString& home,
    const QHash<qint32, QString>& owners, const QHash<qint32, QList<qint64>>& established,
    const QHash<qint32, ProcessEntry>& processes, const QList<Container>& containers);

// The row of the container engine `engine` for the containers with published
// ports that no row of `rows` carries: a root engine forwards their ports
// with sockets another user's lsof cannot see, so no listening row holds
// them. Its ports are theirs; it is a data-container row that is not stopped
// from the list (its containers are). Nothing when every such container is
// carried by a row.
std::optional<PortRow> engineRow(const QList<PortRow>& rows, const QList<Container>& containers,
    const ProcessEntry& engine);

// The command line to show: the program cut to its last path component,
// then the remaining arguments, joined by single spaces.
std::optional<QString> commandLine(const QStringList& arguments);

// Whether `a` sorts before `b` in the rows' order.
bool sortsBefore(const PortRow& a, const PortRow& b);

} // namespace pomarel::RowBuilder
