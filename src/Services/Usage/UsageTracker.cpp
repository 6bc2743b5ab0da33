#include "Services/Usage/UsageTracker.h"

#include "Platform/XdgPaths.h"
#include "Services/Ports/GitBranch.h"
#include "Services/Usage/UsageProject.h"

#include <QLoggingCategory>
#include <QTimeZone>
#include <algorithm>
#include <climits>
#include <vector>

Q_LOGGING_CATEGORY(lcUsage, "pomarel.usage")

namespace pomarel {

UsageTracker::UsageTracker()
    : UsageTracker(XdgPaths::home() + QStringLiteral("/.claude/projects"), XdgPaths::home() + QStringLiteral("/.codex/sessions"))
{ }

UsageTracker::UsageTracker(QString claudeRoot, QString codexRoot)
    : m_claudeRoot(std::move(claudeRoot))
    , m_codexRoot(std::move(codexRoot))
{ }

UsageTracker::EntryKey UsageTracker::entryKey(const ClaudeLine& line, const QString& path, quint64 fileOffset)
{
    // Lines that carry a message or request id count once per id pair,
    // wherever they are written; a line with neither counts once where it is.
    if (!line.key.isEmpty())
        return EntryKey {qHashBits(line.key.constData(), size_t(line.key.size()), 0x9e3779b9),
            qHashBits(line.key.constData(), size_t(line.key.size()), 0x85ebca6b)};
    const QByteArray where = "@" + path.toUtf8() + ':' + QByteArray::number(fileOffset);
    return EntryKey {qHashBits(where.constData(), size_t(where.size()), 0x9e3779b9),
        qHashBits(where.constData(), size_t(where.size()), 0x85ebca6b)};
}

QString UsageTracker::project(const std::optional<QString>& cwd)
{
    if (!cwd)
        return QStringLiteral("—");
    const auto cached = m_projects.constFind(*cwd);
    if (cached != m_projects.cend())
        return *cached;
    const std::optional<GitRepository> repository
        = cwd->startsWith(u'/') ? GitBranch::repository(*cwd) : std::nullopt;
    const QString name = UsageProject::name(cwd, repository);
    m_projects.insert(*cwd, name);
    return name;
}

void UsageTracker::readAppended(const Found& file, const std::function<void(const Appended&)>& take)
{
    Position position = m_offsets.value(file.path);
    // Nothing new: the same file, no longer than where reading (or the
    // search for the end of an unfinished line) stopped.
    if (position.device == file.device && position.inode == file.inode
        && (position.offset == file.size || position.searched == file.size))
        return;
    for (;;) {
        const std::optional<Appended> slice = appendedLines(file.path, position);
        if (!slice)
            return;
        if (slice->restarted)
            m_codexFiles.remove(file.path);
        position = after(*slice);
        m_offsets.insert(file.path, position);
        if (!slice->data.isEmpty())
            take(*slice);
        if (!slice->more)
            return;
    }
}

void UsageTracker::ingestClaude(const Appended& slice, const QString& path, const QByteArray& since)
{
    const QList<ClaudeLine> lines = claudeEntries(slice.data, since);
    for (const ClaudeLine& line : lines) {
        ClaudeEntry entry;
        entry.session = line.session;
        entry.key = UsageKey {project(line.cwd), QStringLiteral("claude"), line.model};
        entry.atMs = parseMs(line.stamp).value_or(LLONG_MIN);
        entry.usage = line.usage;
        m_claudeEntries.insert(entryKey(line, path, slice.start + quint64(line.offset)), std::move(entry));
    }
}

UsageSnapshot UsageTracker::update(const QDateTime& now, const Calendar& calendar)
{
    const QDateTime dayStart = calendar.startOfDay(now);
    const QString today = calendar.dayKey(now);
    const QByteArray since = stamp(dayStart);
    if (today != m_day) {
        m_day = today;
        m_offsets.clear();
        m_claudeEntries.clear();
        m_codexFiles.clear();
        m_projects.clear();
    }

    const QList<Found> claudeFiles = files(m_claudeRoot, dayStart);
    for (const Found& file : claudeFiles)
        readAppended(file, [&](const Appended& slice) { ingestClaude(slice, file.path, since); });

    const QList<Found> codexFiles = files(m_codexRoot, dayStart);
    for (const Found& file : codexFiles) {
        readAppended(file, [&](const Appended& slice) {
            forEachLine(slice.data, codexNeedles(),
                [&](QByteArrayView line, qsizetype) { ingestCodex(line, file.path, dayStart); });
        });
    }

    const QDateTime oldest = now.addSecs(-21600);
    m_codexSamples.removeIf([&](const CodexLimitSample& sample) { return sample.at < oldest; });
    return snapshot(now);
}

UsageSnapshot UsageTracker::snapshot(const QDateTime& now) const
{
    UsageSnapshot result;
    result.day = m_day;
    const qint64 recentMs = now.toMSecsSinceEpoch() - 3'600'000;
    struct Recent {
        qint64 atMs;
        const ClaudeEntry* entry;
    };
    std::vector<Recent> recent;
    for (auto it = m_claudeEntries.cbegin(); it != m_claudeEntries.cend(); ++it) {
        const ClaudeEntry& entry = it.value();
        result.claudeBySession[entry.session] += entry.usage;
        result.claudeTotal += entry.usage;
        result.byKey[entry.key] += entry.usage;
        if (entry.atMs != LLONG_MIN && entry.atMs >= recentMs)
            recent.push_back(Recent {entry.atMs, &entry});
    }
    // Oldest first; equal times keep their order.
    std::stable_sort(recent.begin(), recent.end(), [](const Recent& a, const Recent& b) { return a.atMs < b.atMs; });
    static const QTimeZone utc = QTimeZone::utc();
    result.claudeRecent.reserve(qsizetype(recent.size()));
    for (const Recent& r : recent)
        result.claudeRecent.append(
            CostSample {QDateTime::fromMSecsSinceEpoch(r.atMs, utc), r.entry->key.project, r.entry->usage.cost});

    // Codex tokens are the growth counted per project and model, so the
    // total is always their sum.
    std::optional<QDateTime> limitsAt;
    for (auto file = m_codexFiles.cbegin(); file != m_codexFiles.cend(); ++file) {
        for (auto it = file->byKey.cbegin(); it != file->byKey.cend(); ++it) {
            qint64& input = result.byKey[it.key()].input;
            input = TokenUsage::add(input, it.value());
            result.codexTokens = TokenUsage::add(result.codexTokens, it.value());
        }
        if (file->latestLimits && (!limitsAt || file->latestLimits->at > *limitsAt)) {
            limitsAt = file->latestLimits->at;
            result.codexLimits = file->latestLimits->limits;
        }
    }
    result.codexLimitSamples = m_codexSamples;
    std::stable_sort(result.codexLimitSamples.begin(), result.codexLimitSamples.end(),
        [](const CodexLimitSample& a, const CodexLimitSample& b) { return a.at < b.at; });
    return result;
}

} // namespace pomarel
