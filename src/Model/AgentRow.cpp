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
    const qsizetype slash = path->lastIndexOf(u'/', end - 1);
    return QStringView(*path).mid(slash + 1, end - slash - 1);
}

} // namespace

QString AgentRow::label() const
{
    // Built in one piece: a label is made for every agent that owns a port at every refresh.
    const QLatin1StringView separator(" \xB7 ");
    const QString name = kind.displayName();
    const QStringView folder = folderView(cwd);
    QString label;
    label.reserve(name.size() + (teamMember ? separator.size() + teamMember->size() : 0)
        + (folder.isEmpty() ? 0 : separator.size() + folder.size()));
    label.append(name);
    if (teamMember)
        label.append(separator).append(*teamMember);
    if (!folder.isEmpty())
        label.append(separator).append(folder);
    return label;
}

QString AgentRow::usageProject() const
{
    if (project)
        return *project;
    if (const QStringView folder = folderView(cwd); !folder.isEmpty())
        return folder.toString();
    return QStringLiteral("\u2014");
}

} // namespace pomarel
