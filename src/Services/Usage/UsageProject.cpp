/*
 * Picks the last part of a folder path as a project's name, trying the repository root before the
 * working folder.
 */
#include "Services/Usage/UsageProject.h"

namespace pomarel::UsageProject {

namespace {

QString lastComponent(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace

QString name(const std::optional<QString>& cwd, const std::optional<GitRepository>& repository)
{
    if (repository) {
        // For a root of "/" lastComponent() gives an empty text, so the working folder is tried
        // next.
        const QString top = lastComponent(repository->root);
        if (!top.isEmpty())
            return top;
    }
    if (!cwd || cwd->isEmpty() || *cwd == u"/")
        return QStringLiteral("—");
    const QString last = lastComponent(*cwd);
    return last.isEmpty() || last == u"/" ? QStringLiteral("—") : last;
}

} // namespace pomarel::UsageProject
