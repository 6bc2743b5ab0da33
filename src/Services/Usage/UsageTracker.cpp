#include "Services/Usage/UsageTracker.h"

#include "Platform/ForeignFile.h"
#include "Platform/XdgPaths.h"
#include "Services/Ports/GitBranch.h"
#include "Services/Usage/ReadInOrder.h"
#include "Services/Usage/UsageDays.h"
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

namespace {

// What reading one file's new lines gave.
struct ClaudeRead {
    const UsageTracker::Found* file = nullptr;
    std::optional<UsageTracker::Position> end; // none when reading did not move
    bool restarted = false;
    QList<UsageTracker::ClaudeLine> lines; // offsets in the file
    QList<UsageTracker::ClaudeLine> unended; // a last line without its line feed
};
struct CodexRead {
    const UsageTracker::Found* file = nullptr;
    std::optional<UsageTracker::Position> end;
    bool restarted = false;
    QList<UsageTracker::CodexLine> lines;
    QList<UsageTracker::CodexLine> unended;
};

// Reading in parallel pays once there is more than a little to read.
bool worthSharing(const QList<std::pair<UsageTracker::Found, UsageTracker::Position>>& files)
{
    quint64 bytes = 0;
    for (const auto& [file, position] : files)
        bytes += file.size >= position.offset ? file.size - position.offset : file.size; // shrank: read again
    return bytes >= 4 * 1024 * 1024;
}

void appendClaude(QList<UsageTracker::ClaudeLine>& into, const UsageTracker::Appended& slice, QByteArrayView since)
{
    QList<UsageTracker::ClaudeLine> lines = UsageTracker::claudeEntries(slice.data, since);
    for (UsageTracker::ClaudeLine& line : lines)
        line.offset += qsizetype(slice.start);
    if (into.isEmpty())
        into = std::move(lines);
    else
        into.append(std::move(lines));
}

void appendCodex(QList<UsageTracker::CodexLine>& into, QByteArrayView data)
{
    UsageTracker::forEachLine(data, UsageTracker::codexNeedles(), [&](QByteArrayView bytes, qsizetype) {
        if (std::optional<UsageTracker::CodexLine> line = UsageTracker::parseCodexLine(bytes))
            into.append(std::move(*line));
    });
}

} // namespace

UsageTracker::Position UsageTracker::readLines(const Found& file, Position from, bool whole,
    const std::function<void(const Appended& slice, bool unended)>& take)
{
    Position position = from;
    // Nothing new: the same file, no longer than where reading (or the
    // search for the end of an unfinished line) stopped.
    if (position.device == file.device && position.inode == file.inode
        && (position.offset == file.size || position.searched == file.size) && !whole)
        return position;
    for (;;) {
        const std::optional<Appended> slice = appendedLines(file.path, position);
        if (!slice)
            return position;
        if (whole && slice->restarted && position.offset != 0)
            return position; // replaced while being read: what was read stands
        position = after(*slice);
        if (!slice->data.isEmpty() || slice->restarted)
            take(*slice, false);
        if (!slice->more)
            break;
    }
    // A last line without its line feed counts too (one that fits a slice),
    // read as safely as the rest: the file may have been replaced meanwhile.
    if (!whole || position.searched <= position.offset
        || position.searched - position.offset > quint64(sliceBytes))
        return position;
    std::optional<QByteArray> rest = ForeignFile::readRegularRange(
        file.path, position.offset, qint64(position.searched - position.offset), ForeignFile::Links::refuse);
    if (rest && !rest->isEmpty() && !rest->contains('\n')) {
        Appended unended;
        unended.data = std::move(*rest);
        unended.start = position.offset;
        take(unended, true);
    }
    return position;
}

UsageSnapshot UsageTracker::update(const QDateTime& now, const Calendar& calendar, UsageDays* pastDays)
{
    const QDateTime dayStart = calendar.startOfDay(now);
    const QString today = calendar.dayKey(now);
    const QByteArray since = stamp(dayStart);
    // Only a day's first update reads every file from its start.
    UsageDays* gather = nullptr;
    if (today != m_day) {
        m_day = today;
        m_offsets.clear();
        m_claudeEntries.clear();
        m_codexFiles.clear();
        m_projects.clear();
        if (pastDays && !pastDays->isEmpty())
            gather = pastDays;
    }
    // Stamps compare as text: the earlier one lets the past days' lines in.
    const QByteArray readSince = gather && gather->since() < since ? gather->since() : since;

    QList<std::pair<Found, Position>> claudeFiles;
    for (Found& file : files(m_claudeRoot, dayStart)) {
        const Position position = m_offsets.value(file.path);
        claudeFiles.append({std::move(file), position});
    }
    readInOrder(
        claudeFiles, worthSharing(claudeFiles),
        [&readSince, gather](const std::pair<Found, Position>& item) {
            ClaudeRead read;
            read.file = &item.first;
            const Position end = readLines(item.first, item.second, gather != nullptr, [&](const Appended& slice, bool unended) {
                read.restarted = read.restarted || slice.restarted;
                appendClaude(unended ? read.unended : read.lines, slice, readSince);
            });
            if (!(end == item.second))
                read.end = end;
            return read;
        },
        [&](const ClaudeRead& read) {
            const QString& path = read.file->path;
            if (read.end)
                m_offsets.insert(path, *read.end);
            if (read.restarted)
                m_codexFiles.remove(path);
            for (const ClaudeLine& line : read.lines) {
                if (QByteArrayView(line.stamp) < QByteArrayView(since))
                    continue; // a line of an earlier day
                ClaudeEntry entry;
                entry.session = line.session;
                entry.key = UsageKey {project(line.cwd), QStringLiteral("claude"), line.model};
                entry.atMs = parseMs(line.stamp).value_or(LLONG_MIN);
                entry.usage = line.usage;
                m_claudeEntries.insert(entryKey(line, path, quint64(line.offset)), std::move(entry));
            }
            if (gather) {
                gather->addClaude(read.lines, path);
                gather->addClaude(read.unended, path);
                gather->markRead(*read.file);
            }
        });

    QList<std::pair<Found, Position>> codexFiles;
    for (Found& file : files(m_codexRoot, dayStart)) {
        const Position position = m_offsets.value(file.path);
        codexFiles.append({std::move(file), position});
    }
    readInOrder(
        codexFiles, worthSharing(codexFiles),
        [gather](const std::pair<Found, Position>& item) {
            CodexRead read;
            read.file = &item.first;
            const Position end = readLines(item.first, item.second, gather != nullptr, [&](const Appended& slice, bool unended) {
                read.restarted = read.restarted || slice.restarted;
                appendCodex(unended ? read.unended : read.lines, slice.data);
            });
            if (!(end == item.second))
                read.end = end;
            return read;
        },
        [&](const CodexRead& read) {
            const QString& path = read.file->path;
            if (read.end)
                m_offsets.insert(path, *read.end);
            if (read.restarted)
                m_codexFiles.remove(path);
            UsageDays::CodexSession session;
            for (const CodexLine& line : read.lines) {
                ingestCodex(line, path, dayStart);
                if (gather)
                    gather->addCodex(session, line);
            }
            if (gather) {
                for (const CodexLine& line : read.unended)
                    gather->addCodex(session, line);
                gather->markRead(*read.file);
            }
        });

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
