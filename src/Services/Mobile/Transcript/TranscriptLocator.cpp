/*
 * Maps a session id to a transcript path by trying the same file name in each project folder and
 * comparing modification times. The id is checked before it becomes part of a path, so neither a
 * slash nor a dot can get in through it.
 */
#include "Services/Mobile/Transcript/TranscriptLocator.h"

#include "Platform/ForeignFile.h"
#include "Platform/XdgPaths.h"

namespace pomarel {

bool TranscriptLocator::isSessionId(const QString& sessionId)
{
    if (sessionId.isEmpty() || sessionId.size() > 128)
        return false;
    for (const QChar c : sessionId) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
            || u == u'_' || u == u'-';
        if (!allowed)
            return false;
    }
    return true;
}

std::optional<QString> TranscriptLocator::url(const QString& sessionId, const QString& projects)
{
    if (!isSessionId(sessionId))
        return std::nullopt;
    const QString name = sessionId + QLatin1String(".jsonl");
    std::optional<QString> found;
    ForeignFile::Time newest = ForeignFile::Time::min();
    for (const QString& project : ForeignFile::entryNames(projects)) {
        const QString candidate = projects + u'/' + project + u'/' + name;
        const auto stamp = ForeignFile::stamp(candidate);
        // The first hit counts whatever its time, even one equal to the starting minimum. On equal
        // times the candidate listed earlier stays, and folders without a stamp for the file are
        // passed over.
        if (stamp && (!found || stamp->modifiedAt > newest)) {
            found = candidate;
            newest = stamp->modifiedAt;
        }
    }
    return found;
}

QString TranscriptLocator::defaultProjects()
{
    return XdgPaths::home() + QLatin1String("/.claude/projects");
}

} // namespace pomarel
