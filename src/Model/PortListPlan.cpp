/*
 * Filters rows by the search text, totals the CPU and memory of those that pass and puts them into
 * sections by group. The constructor does this once; selectablePIDs(), row() and browserPort()
 * then read the stored sections, so changed rows, search text or expanded groups need a new plan.
 * cleanupCandidates() uses no plan and works on whatever rows it is given.
 */
#include "Model/PortListPlan.h"

#include "Platform/Text.h"

namespace pomarel {

namespace {

QString normalised(const QString& query)
{
    // Spaces and tabs are trimmed at both ends; line breaks are kept.
    return Text::trimmedBlanks(query).toLower();
}

// Expects a query already lower-cased by normalised(), as only the row's texts are lowered here.
bool matches(const PortRow& row, const QString& query)
{
    // A part of the number is enough: "30" finds both 3000 and 8030.
    for (qint64 port : row.ports) {
        if (QString::number(port).contains(query))
            return true;
    }
    if (QString::number(row.pid).contains(query))
        return true;
    const auto has = [&](const std::optional<QString>& text) { return text && text->toLower().contains(query); };
    if (row.name.toLower().contains(query) || has(row.cwd) || has(row.commandLine) || has(row.project)
        || has(row.gitBranch) || has(row.framework) || has(row.owner))
        return true;
    for (const Container& container : row.containers) {
        if (container.name.toLower().contains(query) || container.image.toLower().contains(query))
            return true;
    }
    return false;
}

} // namespace

QSet<ProcessGroup> PortListPlan::defaultExpanded()
{
    return {ProcessGroup::dev, ProcessGroup::dataContainer};
}

PortListPlan::PortListPlan(const QList<PortRow>& rows, const QString& query, const QSet<ProcessGroup>& expanded)
{
    const QString needle = normalised(query);
    // Pointers into `rows`, valid while the constructor runs; a row is copied only when it enters
    // its section.
    QList<const PortRow*> passing;
    QList<std::optional<double>> cpu;
    QList<std::optional<quint64>> memory;
    for (const PortRow& row : rows) {
        if (needle.isEmpty() || matches(row, needle)) {
            passing.append(&row);
            cpu.append(row.cpuPercent);
            memory.append(row.memoryBytes);
        }
    }
    // Taken before grouping, so rows in collapsed sections count too.
    totals = ColumnTotals(cpu, memory);
    for (ProcessGroup group : allProcessGroups) {
        PortSection section;
        section.group = group;
        for (const PortRow* row : passing) {
            if (row->group == group)
                section.rows.append(*row);
        }
        // A group without matching rows gets no section, not even a header.
        if (section.rows.isEmpty())
            continue;
        // A search opens every section that has matches, so no hit stays hidden in a collapsed
        // one.
        section.isExpanded = !needle.isEmpty() || expanded.contains(group);
        sections.append(std::move(section));
    }
}

QList<qint32> PortListPlan::selectablePIDs() const
{
    QList<qint32> pids;
    for (const PortSection& section : sections) {
        if (!section.isExpanded)
            continue;
        for (const PortRow& row : section.rows)
            pids.append(row.pid);
    }
    return pids;
}

std::optional<PortRow> PortListPlan::row(qint32 pid) const
{
    for (const PortSection& section : sections) {
        for (const PortRow& row : section.rows) {
            if (row.pid == pid)
                return row;
        }
    }
    return std::nullopt;
}

std::optional<qint64> PortListPlan::browserPort(std::optional<qint32> pid) const
{
    // A selected pid that was filtered out, or whose section is collapsed, gives no port.
    if (!pid || !selectablePIDs().contains(*pid))
        return std::nullopt;
    const auto found = row(*pid);
    if (!found || found->group != ProcessGroup::dev || found->ports.isEmpty())
        return std::nullopt;
    return found->ports.first();
}

QList<PortRow> PortListPlan::cleanupCandidates(const QList<PortRow>& rows)
{
    QList<PortRow> result;
    for (const PortRow& row : rows) {
        if (!row.flags.isEmpty() && row.isKillable)
            result.append(row);
    }
    return result;
}

} // namespace pomarel
