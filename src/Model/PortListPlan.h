#pragma once

#include "Model/ColumnTotals.h"
#include "Model/PortRow.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace pomarel {

// One collapsible section of the Ports tab.
struct PortSection {
    ProcessGroup group = ProcessGroup::dev;
    QList<PortRow> rows;
    bool isExpanded = false;

    bool operator==(const PortSection&) const = default;
};

// What the Ports tab draws for a set of rows, a search text and the expanded
// groups: sections in group order holding the rows that match, and the
// column totals over every matching row.
struct PortListPlan {
    QList<PortSection> sections;
    ColumnTotals totals;

    // Groups expanded when the panel first shows.
    static QSet<ProcessGroup> defaultExpanded();

    PortListPlan(const QList<PortRow>& rows, const QString& query, const QSet<ProcessGroup>& expanded);

    // Pids of the rows of expanded sections, in order: what keyboard
    // selection moves over.
    QList<qint32> selectablePIDs() const;
    // The first row with that pid in any section.
    std::optional<PortRow> row(qint32 pid) const;
    // The port to open for the selected pid: the lowest port of a visible dev
    // row.
    std::optional<qint64> browserPort(std::optional<qint32> pid) const;

    // Rows that carry at least one flag and may be stopped, in order.
    static QList<PortRow> cleanupCandidates(const QList<PortRow>& rows);
};

} // namespace pomarel
