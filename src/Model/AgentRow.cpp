/*
 * Builds the text a row is named and grouped by, and manages the part that rows share.
 * `setLasting` makes both texts once and stores them beside the shared values; `label` and
 * `usageProject` return the stored text while it still applies and compute it afresh otherwise.
 * `edit` drops both texts, because the writable part it returns can change what they were made
 * from.
 */
#include "Model/AgentRow.h"

namespace pomarel {

namespace {

// The last non-empty piece of a path: "shop" for "/a/shop/" and nothing
// (empty) for "/", "" or no path.
QStringView folderView(const std::optional<QString>& path)
{
    if (!path)
        return {};
    qsizetype end = path->size();
    while (end > 0 && path->at(end - 1) == u'/')
        --end;
    if (end == 0)
        return {};
    // For "/a/shop/" the loop leaves `end` at 7, the slash is found at 2 and the view covers 4
    // characters from 3. Without a slash, -1 makes it start at 0.
    const qsizetype slash = path->lastIndexOf(u'/', end - 1);
    return QStringView(*path).mid(slash + 1, end - slash - 1);
}

} // namespace

QString AgentRow::label() const
{
    // The kind is held in the row, outside the shared part, so a label made for another kind is
    // not used.
    if (m_lasting && m_lasting->label && m_lasting->labelKind == kind)
        return *m_lasting->label;
    return makeLabel();
}

QString AgentRow::makeLabel() const
{
    // Built in one piece: a row built afresh, or edited, makes its label anew.
    const QLatin1StringView separator(" \xB7 ");
    const QString name = kind.displayName();
    const std::optional<QString>& member = lasting().teamMember;
    const QStringView folder = folderView(lasting().cwd);
    QString label;
    label.reserve(name.size() + (member ? separator.size() + member->size() : 0)
        + (folder.isEmpty() ? 0 : separator.size() + folder.size()));
    label.append(name);
    if (member)
        label.append(separator).append(*member);
    if (!folder.isEmpty())
        label.append(separator).append(folder);
    return label;
}

AgentRowLasting& AgentRow::edit()
{
    if (!m_lasting)
        m_lasting = new Shared;
    m_lasting->label.reset(); // detaches from any other row first
    m_lasting->usageProject = QString();
    return m_lasting->value;
}

void AgentRow::setLasting(AgentRowLasting lasting)
{
    m_lasting = new Shared;
    m_lasting->value = std::move(lasting);
    // Both texts are read through `lasting()`, so the value has to be in place first.
    m_lasting->label = makeLabel();
    m_lasting->labelKind = kind;
    m_lasting->usageProject = makeUsageProject();
}

const AgentRowLasting& AgentRow::noLasting()
{
    static const AgentRowLasting none;
    return none;
}

bool AgentRow::operator==(const AgentRow& other) const
{
    // The stored texts take no part, so an edited row can still equal one that has them.
    return pid == other.pid && status == other.status && statusSource == other.statusSource
        && startSec == other.startSec && memoryBytes == other.memoryBytes && cpuPercent == other.cpuPercent
        && kind == other.kind && statusSince == other.statusSince && childCount == other.childCount
        && taskTitle == other.taskTitle && toolCall == other.toolCall
        && (m_lasting == other.m_lasting || lasting() == other.lasting());
}

QString AgentRow::usageProject() const
{
    if (const QString* kept = keptUsageProject())
        return *kept;
    return makeUsageProject();
}

QString AgentRow::makeUsageProject() const
{
    if (const std::optional<QString>& project = lasting().project)
        return *project;
    if (const QStringView folder = folderView(lasting().cwd); !folder.isEmpty())
        return folder.toString();
    return QStringLiteral("\u2014");
}

} // namespace pomarel
