#include "Model/AgentRow.h"

#include <QStringList>

namespace pomarel {

namespace {

// The last non-empty piece of a path: "shop" for "/a/shop/" and nothing for "/" or "".
std::optional<QString> folderName(const std::optional<QString>& path)
{
    if (!path)
        return std::nullopt;
    qsizetype end = path->size();
    while (end > 0 && path->at(end - 1) == u'/')
        --end;
    if (end == 0)
        return std::nullopt;
    const qsizetype slash = path->lastIndexOf(u'/', end - 1);
    return path->mid(slash + 1, end - slash - 1);
}

} // namespace

QString AgentRow::label() const
{
    QStringList parts {kind.displayName()};
    if (teamMember)
        parts.append(*teamMember);
    if (const auto folder = folderName(cwd))
        parts.append(*folder);
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString AgentRow::usageProject() const
{
    if (project)
        return *project;
    if (const auto folder = folderName(cwd))
        return *folder;
    return QStringLiteral("\u2014");
}

} // namespace pomarel
