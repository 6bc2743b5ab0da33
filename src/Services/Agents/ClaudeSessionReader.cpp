/*
 * Turns the JSON session files of a folder into ClaudeSession values, looked up by process id.
 * sessions() lists the folder and passes new or changed files through parse(), taking the rest
 * from a cache it carries from call to call, while read() fetches one process's file directly and
 * leaves that cache alone. In both, a file that cannot be read or parsed yields no session rather
 * than an error.
 */
#include "Services/Agents/ClaudeSessionReader.h"

#include "Platform/XdgPaths.h"
#include "Services/Agents/ForeignJson.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <limits>

namespace pomarel {

std::optional<ClaudeSession> ClaudeSessionReader::parse(const QByteArray& bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    using namespace ForeignJson;
    const std::optional<qint64> pid = integer(object, QLatin1StringView("pid"));
    // Checked before the narrowing cast below, which would turn 4294967297 into pid 1.
    if (!pid || *pid < std::numeric_limits<qint32>::min() || *pid > std::numeric_limits<qint32>::max())
        return std::nullopt;
    const std::optional<QString> sessionId = string(object, QLatin1StringView("sessionId"));
    if (!sessionId || sessionId->isEmpty())
        return std::nullopt;

    ClaudeSession session;
    session.pid = static_cast<qint32>(*pid);
    session.sessionId = *sessionId;
    // Without a status string the session is still returned, and AgentRowBuilder::resolve() then
    // decides from Orca or CPU evidence.
    if (const auto status = string(object, QLatin1StringView("status")))
        session.status = ClaudeSession::statusFromRaw(*status);
    session.cwd = string(object, QLatin1StringView("cwd"));
    session.startedAt = date(object, QLatin1StringView("startedAt"));
    session.statusUpdatedAt = date(object, QLatin1StringView("statusUpdatedAt"));
    if (!session.statusUpdatedAt)
        session.statusUpdatedAt = date(object, QLatin1StringView("updatedAt"));
    session.waitingFor = string(object, QLatin1StringView("waitingFor"));
    session.version = string(object, QLatin1StringView("version"));
    session.kind = string(object, QLatin1StringView("kind"));
    session.entrypoint = string(object, QLatin1StringView("entrypoint"));
    return session;
}

QHash<qint32, ClaudeSession> ClaudeSessionReader::sessions()
{
    QHash<QString, CacheEntry> fresh;
    QHash<qint32, ClaudeSession> result;
    const QString prefix = directory + QLatin1Char('/');
    for (const QString& name : ForeignFile::entryNames(directory)) {
        // Only "<something>.json": not ".JSON", not "x.json.tmp".
        if (!name.endsWith(QLatin1String(".json")) || name.size() <= 5)
            continue;
        const QString path = prefix + name;
        // Taken before the read: if the file is rewritten in between, the older stamp is cached
        // and the next call reads it again.
        const ForeignFile::Stamp modifiedAt = ForeignFile::stamp(path).value_or(ForeignFile::Stamp {});

        CacheEntry entry {modifiedAt, std::nullopt};
        const auto cached = cache.constFind(name);
        if (cached != cache.constEnd() && cached->modifiedAt == modifiedAt) {
            entry.session = cached->session;
        } else if (const std::optional<QByteArray> bytes = ForeignFile::readRegularFile(path, maxFileBytes)) {
            // A rejected file is cached without a session, so it is not parsed again until its
            // stamp changes.
            entry.session = parse(*bytes);
        }
        // Keyed by the pid inside the file, not by its name; of two files with one pid, the later
        // listed wins.
        if (entry.session)
            result.insert(entry.session->pid, *entry.session);
        fresh.insert(name, std::move(entry));
    }
    // Replacing the whole cache drops the entries of files no longer listed.
    cache = std::move(fresh);
    return result;
}

std::optional<ClaudeSession> ClaudeSessionReader::read(const QString& folder, qint32 pid)
{
    const std::optional<QByteArray> bytes
        = ForeignFile::readRegularFile(folder + QStringLiteral("/%1.json").arg(pid), maxFileBytes);
    std::optional<ClaudeSession> session = bytes ? parse(*bytes) : std::nullopt;
    // Unlike sessions(), the file's name and content must agree on the pid.
    if (session && session->pid != pid)
        return std::nullopt;
    return session;
}

QString ClaudeSessionReader::defaultDirectory()
{
    return XdgPaths::home() + QStringLiteral("/.claude/sessions");
}

} // namespace pomarel
