/*
 * Looks up the transcript of a session by trying its file name in one project folder after
 * another, with the session id checked before it becomes part of a path.
 */
#include "Services/Transcript/TranscriptLocator.h"

#include "Platform/ForeignFile.h"
#include "Platform/XdgPaths.h"

#include <QFile>
#include <sys/stat.h>

namespace pomarel {

namespace {

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

bool TranscriptLocator::isSessionId(const QString& sessionId)
{
    static constexpr int groups[] = {8, 4, 4, 4, 12};
    qsizetype at = 0;
    for (int group = 0; group < 5; ++group) {
        if (group > 0) {
            if (at >= sessionId.size() || sessionId.at(at) != u'-')
                return false;
            ++at;
        }
        for (int i = 0; i < groups[group]; ++i, ++at) {
            if (at >= sessionId.size() || !isHexDigit(sessionId.at(at)))
                return false;
        }
    }
    // 32 digits and 4 hyphens have matched here, so at is 36 and a longer string is refused.
    return at == sessionId.size();
}

std::optional<QString> TranscriptLocator::url(const QString& sessionId, const QString& projects)
{
    if (!isSessionId(sessionId))
        return std::nullopt;
    const auto root = ForeignFile::resolved(projects);
    if (!root)
        return std::nullopt;
    const QString name = sessionId + QLatin1String(".jsonl");
    QStringList entries = ForeignFile::entryNames(projects);
    // Sorting makes the choice independent of the listing order when several projects hold the
    // file.
    entries.sort();
    for (const QString& project : entries) {
        const QString candidate = projects + u'/' + project + u'/' + name;
        struct stat info { };
        // stat() follows links, so a dangling link is skipped here, as is a directory with this
        // name.
        if (::stat(QFile::encodeName(candidate).constData(), &info) != 0 || S_ISDIR(info.st_mode))
            continue;
        const auto real = ForeignFile::resolved(candidate);
        // The added slash keeps a sibling such as "/a/projects2" from passing for something inside
        // "/a/projects".
        if (real && real->startsWith(*root + u'/'))
            return real;
    }
    return std::nullopt;
}

QString TranscriptLocator::defaultProjects()
{
    return XdgPaths::home() + QLatin1String("/.claude/projects");
}

} // namespace pomarel
