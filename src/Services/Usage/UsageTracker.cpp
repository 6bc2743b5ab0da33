/*
 * Keeps today's token usage up to date by reading what was added to the Claude and Codex
 * transcripts since the last update. update() gets candidates from changedFiles(), has
 * readInOrder() read them through readLines(), possibly on pool threads, and takes the results on
 * its own thread: Claude entries go through store() into running sums, Codex lines to
 * ingestCodex(). snapshot() then copies the state out. A new day clears the sums and offsets, so
 * files are read from the start, and that pass can also fill a UsageDays. The reading lambdas must
 * stay off the members, which the taking ones change.
 */
#include "Services/Usage/UsageTracker.h"

#include "Platform/ForeignFile.h"
#include "Platform/TreeWatch.h"
#include "Platform/XdgPaths.h"
#include "Services/Ports/GitBranch.h"
#include "Services/Usage/ReadInOrder.h"
#include "Services/Usage/UsageDays.h"
#include "Services/Usage/UsageProject.h"

#include <QLoggingCategory>
#include <QTimeZone>
#include <algorithm>
#include <climits>
#include <limits>
#include <vector>

Q_LOGGING_CATEGORY(lcUsage, "pomarel.usage")

namespace pomarel {

UsageTracker::UsageTracker()
    : UsageTracker(XdgPaths::home() + QStringLiteral("/.claude/projects"), XdgPaths::home() + QStringLiteral("/.codex/sessions"))
{ }

// The watches are built from the members, as the arguments are moved from by then; the roots must
// therefore be declared before the watches in the class.
UsageTracker::UsageTracker(QString claudeRoot, QString codexRoot)
    : m_claudeRoot(std::move(claudeRoot))
    , m_codexRoot(std::move(codexRoot))
    , m_claudeWatch(std::make_shared<TreeWatch>(m_claudeRoot, folderDepth))
    , m_codexWatch(std::make_shared<TreeWatch>(m_codexRoot, folderDepth))
{ }

// A message with its own key gets the same entry in whichever file it turns up, so a copy replaces
// it; one without is known by path and offset, so it is replaced when the same place is read
// again. Two hashes with different seeds stand in for the text.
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
    // Points into the list that update() holds until readInOrder() returns.
    const UsageTracker::Found* file = nullptr;
    UsageTracker::Position reached;
    std::optional<UsageTracker::Position> end; // none when reading did not move
    bool restarted = false;
    QList<UsageTracker::ClaudeLine> lines; // offsets in the file
    QList<UsageTracker::ClaudeLine> unended; // a last line without its line feed
};
struct CodexRead {
    const UsageTracker::Found* file = nullptr;
    UsageTracker::Position reached;
    std::optional<UsageTracker::Position> end;
    bool restarted = false;
    QList<UsageTracker::CodexLine> lines;
    QList<UsageTracker::CodexLine> unended;
};

// Reading in parallel pays once there is more than a little to read.
bool worthSharing(const QList<std::pair<UsageTracker::Found, UsageTracker::Position>>& files)
{
    // Sums what is still unread; from 4 MiB on the files are shared among threads, so ten files
    // with 100 KiB of new lines each are read by the caller alone.
    quint64 bytes = 0;
    for (const auto& [file, position] : files)
        bytes += file.size >= position.offset ? file.size - position.offset : file.size; // shrank: read again
    return bytes >= 4 * 1024 * 1024;
}

void appendClaude(QList<UsageTracker::ClaudeLine>& into, const UsageTracker::Appended& slice, QByteArrayView since)
{
    QList<UsageTracker::ClaudeLine> lines = UsageTracker::claudeEntries(slice.data, since);
    // Line offsets count from the slice, but entryKey() needs them from the start of the file: 40
    // in a slice that starts at 1000 becomes 1040.
    for (UsageTracker::ClaudeLine& line : lines)
        line.offset += qsizetype(slice.start);
    if (into.isEmpty())
        into = std::move(lines);
    else
        into.append(std::move(lines));
}

void appendCodex(QList<UsageTracker::CodexLine>& into, QByteArrayView data)
{
    // There is no filter by day as for Claude: token totals grow over the whole file, so the
    // earlier lines are needed to tell what a later one added.
    UsageTracker::forEachLine(data, UsageTracker::codexNeedles(), [&](QByteArrayView bytes, qsizetype) {
        if (std::optional<UsageTracker::CodexLine> line = UsageTracker::parseCodexLine(bytes))
            into.append(std::move(*line));
    });
}

} // namespace

// Hands the file's new slices to `take` in order and returns where reading got to. It may run on a
// pool thread, so it works from its arguments and leaves the tracker's state alone.
UsageTracker::Position UsageTracker::readLines(const Found& file, Position from, bool whole,
    const std::function<void(const Appended& slice, bool unended)>& take)
{
    Position position = from;
    // Nothing new: the same file, no longer than where reading (or the
    // search for the end of an unfinished line) stopped.
    if (position.device == file.device && position.inode == file.inode
        && (position.offset == file.size || position.searched == file.size) && !whole)
        return position;
    bool replaced = false;
    if (!forEachSlice(file.path, position, [&](Appended&& slice) {
            if (whole && slice.restarted && position.offset != 0) {
                replaced = true; // replaced while being read: what was read stands
                return false;
            }
            position = after(slice);
            // An empty slice is still passed on when the file started over, or the caller would
            // not learn that what it holds is from the old content.
            if (!slice.data.isEmpty() || slice.restarted)
                take(slice, false);
            return true;
        })
        || replaced)
        return position;
    // A last line without its line feed counts too (one that fits a slice),
    // read as safely as the rest: the file may have been replaced meanwhile.
    if (!whole || position.searched <= position.offset
        || position.searched - position.offset > quint64(sliceBytes))
        return position;
    std::optional<QByteArray> rest = ForeignFile::readRegularRange(
        file.path, position.offset, qint64(position.searched - position.offset), ForeignFile::Links::refuse);
    // A line feed here means the line was finished in the meantime; it is then left to the next
    // ordinary reading.
    if (rest && !rest->isEmpty() && !rest->contains('\n')) {
        Appended unended;
        unended.data = std::move(*rest);
        unended.start = position.offset;
        // position stays at the start of this line, so once it has its line feed it is read again
        // in full.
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
    const bool newDay = today != m_day;
    if (newDay) {
        m_day = today;
        // With the offsets gone the files count as unread, and the sums must go with them, because
        // entries are stored anew from the first line.
        m_offsets.clear();
        m_claudeEntries.clear();
        m_codexFiles.clear();
        m_projects.clear();
        m_unfinished.clear();
        m_claudeBySession.clear();
        m_sessionEntries.clear();
        m_claudeByKey.clear();
        m_keyEntries.clear();
        m_claudeTotal = {};
        m_recount = false;
        m_recent.clear();
        m_recentMs.clear();
        m_recentKeys.clear();
        m_recentValid = false;
        // Makes snapshot() add the Codex sums up again even if no Codex file has new lines, or
        // yesterday's would stay.
        m_codexChanged = true;
        if (pastDays && !pastDays->isEmpty())
            gather = pastDays;
    }
    // Stamps compare as text: the earlier one lets the past days' lines in.
    const QByteArray readSince = gather && gather->since() < since ? gather->since() : since;

    QList<std::pair<Found, Position>> claudeFiles;
    for (Found& file : changedFiles(m_claudeRoot, m_claudeWatch, m_claudePoint, dayStart, newDay)) {
        // Taken before the file is moved into the list, and by value: the readers must not look
        // into m_offsets while it is being changed.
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
            read.reached = end;
            if (!(end == item.second))
                read.end = end;
            return read;
        },
        [&](const ClaudeRead& read) {
            const QString& path = read.file->path;
            if (read.end)
                m_offsets.insert(path, *read.end);
            remember(*read.file, read.reached);
            if (read.restarted && m_codexFiles.remove(path))
                m_codexChanged = true;
            for (const ClaudeLine& line : read.lines) {
                if (QByteArrayView(line.stamp) < QByteArrayView(since))
                    continue; // a line of an earlier day
                ClaudeEntry entry;
                entry.session = line.session;
                entry.key = UsageKey {project(line.cwd), QStringLiteral("claude"), line.model};
                // An entry whose stamp cannot be parsed still counts in the sums; LLONG_MIN keeps
                // it out of the recent costs.
                entry.atMs = parseMs(line.stamp).value_or(LLONG_MIN);
                entry.usage = line.usage;
                store(entryKey(line, path, quint64(line.offset)), std::move(entry));
            }
            if (gather) {
                gather->addClaude(read.lines, path);
                // The unfinished last line goes to the past days only; today's entries wait until
                // it has its line feed and is read again.
                gather->addClaude(read.unended, path);
                gather->markRead(*read.file);
            }
        });

    QList<std::pair<Found, Position>> codexFiles;
    for (Found& file : changedFiles(m_codexRoot, m_codexWatch, m_codexPoint, dayStart, newDay)) {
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
            read.reached = end;
            if (!(end == item.second))
                read.end = end;
            return read;
        },
        [&](const CodexRead& read) {
            const QString& path = read.file->path;
            if (read.end)
                m_offsets.insert(path, *read.end);
            remember(*read.file, read.reached);
            // The state kept for the file belongs to its old content and must go before the new
            // lines are added.
            if (read.restarted && m_codexFiles.remove(path))
                m_codexChanged = true;
            // One per file: it carries the folder, model and highest total from line to line, so
            // the unended line has to come last.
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

    // 21600 seconds are six hours; samples go by age, not by day, so they last over midnight.
    const QDateTime oldest = now.addSecs(-21600);
    m_codexSamples.removeIf([&](const CodexLimitSample& sample) { return sample.at < oldest; });
    return snapshot(now);
}

QList<UsageTracker::Found> UsageTracker::changedFiles(const QString& root, const std::shared_ptr<TreeWatch>& watch,
    quint64& point, const QDateTime& dayStart, bool whole) const
{
    const TreeWatch::Changes changes = watch->since(point);
    point = changes.point;
    if (whole || changes.whole)
        return files(root, dayStart);
    QList<Found> found;
    // A file can come up by its folder, by itself and as unfinished; listed twice, it would be
    // read twice from the same position.
    QSet<QString> seen;
    const auto take = [&](Found&& file) {
        if (!seen.contains(file.path)) {
            seen.insert(file.path);
            found.append(std::move(file));
        }
    };
    for (const QString& folder : changes.folders) {
        for (Found& file : files(folder, dayStart))
            take(std::move(file));
    }
    const auto look = [&](const QString& path) {
        if (!seen.contains(path)) {
            if (std::optional<Found> changed = file(path, dayStart))
                take(std::move(*changed));
        }
    };
    for (const QString& path : changes.files)
        look(path);
    for (const QString& path : m_unfinished) {
        // m_unfinished holds files of both trees; the slash check keeps a root of /a/b from
        // matching /a/bc/x.
        if (path.size() > root.size() && path.startsWith(root) && path.at(root.size()) == u'/')
            look(path);
    }
    return found;
}

void UsageTracker::remember(const Found& file, const Position& end)
{
    // Done when reading got to the size seen, if only by searching: a 500 byte file whose last
    // line feed ends at 480 has offset 480 and searched 500. A file that grew or was replaced
    // meanwhile is looked at again, even if the watch reports nothing.
    const bool done = end.device == file.device && end.inode == file.inode
        && (end.offset == file.size || end.searched == file.size);
    if (done)
        m_unfinished.remove(file.path);
    else
        m_unfinished.insert(file.path);
}

namespace {

bool atRangeEnd(const TokenUsage& usage)
{
    constexpr qint64 high = std::numeric_limits<qint64>::max();
    constexpr qint64 low = std::numeric_limits<qint64>::min();
    for (const qint64 value : {usage.input, usage.output, usage.cacheWrite, usage.cacheRead}) {
        if (value == high || value == low)
            return true;
    }
    return false;
}

// Takes `part` back out of `sum`; false when a count would leave the range.
bool takeOut(TokenUsage& sum, const TokenUsage& part)
{
    // Joined with | and not ||, so all four subtractions are made even after one overflows.
    const bool outOfRange = __builtin_sub_overflow(sum.input, part.input, &sum.input)
        | __builtin_sub_overflow(sum.output, part.output, &sum.output)
        | __builtin_sub_overflow(sum.cacheWrite, part.cacheWrite, &sum.cacheWrite)
        | __builtin_sub_overflow(sum.cacheRead, part.cacheRead, &sum.cacheRead);
    sum.cost -= part.cost;
    return !outOfRange;
}

} // namespace

void UsageTracker::store(const EntryKey& key, ClaudeEntry entry)
{
    auto it = m_claudeEntries.find(key);
    if (it == m_claudeEntries.end()) {
        it = m_claudeEntries.insert(key, std::move(entry));
    } else {
        // The old entry has to leave the sums and the recent costs while its values are still
        // there: a message first read with 100 output tokens and then with 250 takes 100 out and
        // adds 250.
        count(*it, false);
        dropRecent(key, it->atMs);
        *it = std::move(entry);
    }
    count(*it, true);
    addRecent(key, *it);
}

// Adds the entry to its session, its key and the total, and says whether one of these sums is at
// the end of the range. The entry counts let count() see when a group is empty. The references
// stay valid because each hash gets at most one insertion here.
bool UsageTracker::addSums(const ClaudeEntry& entry)
{
    TokenUsage& session = m_claudeBySession[entry.session];
    session += entry.usage;
    ++m_sessionEntries[entry.session];
    TokenUsage& byKey = m_claudeByKey[entry.key];
    byKey += entry.usage;
    ++m_keyEntries[entry.key];
    m_claudeTotal += entry.usage;
    return atRangeEnd(session) || atRangeEnd(byKey) || atRangeEnd(m_claudeTotal);
}

void UsageTracker::count(const ClaudeEntry& entry, bool add)
{
    // The sums are already due to be rebuilt from m_claudeEntries, so changing them further is
    // wasted work.
    if (m_recount)
        return;
    if (add) {
        m_recount = addSums(entry);
        return;
    }
    bool exact = takeOut(m_claudeTotal, entry.usage);
    // The last entry of a group takes the group with it, so no row of zeros is left in the
    // snapshot.
    if (--m_sessionEntries[entry.session] == 0) {
        m_sessionEntries.remove(entry.session);
        m_claudeBySession.remove(entry.session);
    } else {
        // takeOut() stands before && so that it runs even when an earlier one failed.
        exact = takeOut(m_claudeBySession[entry.session], entry.usage) && exact;
    }
    if (--m_keyEntries[entry.key] == 0) {
        m_keyEntries.remove(entry.key);
        m_claudeByKey.remove(entry.key);
    } else {
        exact = takeOut(m_claudeByKey[entry.key], entry.usage) && exact;
    }
    m_recount = !exact;
}

void UsageTracker::recount()
{
    m_claudeBySession.clear();
    m_sessionEntries.clear();
    m_claudeByKey.clear();
    m_keyEntries.clear();
    m_claudeTotal = {};
    // Sums still at the end of the range are added up again at every
    // update: they cannot take an entry back out.
    bool atEnd = false;
    for (const ClaudeEntry& entry : std::as_const(m_claudeEntries))
        atEnd = addSums(entry) || atEnd;
    m_recount = atEnd;
}

void UsageTracker::addRecent(const EntryKey& key, const ClaudeEntry& entry)
{
    if (!m_recentValid || entry.atMs == LLONG_MIN || entry.atMs < m_recentFromMs)
        return;
    // Mostly the newest: found from the end.
    const qsizetype at = std::upper_bound(m_recentMs.cbegin(), m_recentMs.cend(), entry.atMs) - m_recentMs.cbegin();
    static const QTimeZone utc = QTimeZone::utc();
    // The three lists share their indexes, so they change together at the same place; upper_bound
    // puts equal times after those already there.
    m_recentMs.insert(at, entry.atMs);
    m_recentKeys.insert(at, key);
    m_recent.insert(at, CostSample {QDateTime::fromMSecsSinceEpoch(entry.atMs, utc), entry.key.project, entry.usage.cost});
}

void UsageTracker::dropRecent(const EntryKey& key, qint64 atMs)
{
    if (!m_recentValid || atMs == LLONG_MIN || atMs < m_recentFromMs)
        return;
    // Entries can share a millisecond, so the time narrows the range and the key picks the entry.
    const auto [from, to] = std::equal_range(m_recentMs.cbegin(), m_recentMs.cend(), atMs);
    for (qsizetype i = from - m_recentMs.cbegin(); i < to - m_recentMs.cbegin(); ++i) {
        if (m_recentKeys.at(i) == key) {
            m_recentMs.remove(i);
            m_recentKeys.remove(i);
            m_recent.remove(i);
            return;
        }
    }
}

void UsageTracker::sumCodex()
{
    // Codex tokens are the growth counted per project and model, so the
    // total is always their sum.
    m_codexTokens = 0;
    m_codexLimits.reset();
    m_codexByKey.clear();
    std::optional<QDateTime> limitsAt;
    for (auto file = m_codexFiles.cbegin(); file != m_codexFiles.cend(); ++file) {
        for (auto it = file->byKey.cbegin(); it != file->byKey.cend(); ++it) {
            qint64& input = m_codexByKey[it.key()];
            input = TokenUsage::add(input, it.value());
            m_codexTokens = TokenUsage::add(m_codexTokens, it.value());
        }
        if (file->latestLimits && (!limitsAt || file->latestLimits->at > *limitsAt)) {
            limitsAt = file->latestLimits->at;
            m_codexLimits = file->latestLimits->limits;
        }
    }
    m_codexChanged = false;
}

UsageSnapshot UsageTracker::snapshot(const QDateTime& now)
{
    if (m_recount)
        recount();
    UsageSnapshot result;
    result.day = m_day;
    result.claudeBySession = m_claudeBySession;
    result.claudeTotal = m_claudeTotal;
    result.byKey = m_claudeByKey;

    const qint64 recentMs = now.toMSecsSinceEpoch() - 3'600'000;
    // Built again also when the window starts earlier than before, as after the clock was set
    // back: points already cut off are then needed again.
    if (!m_recentValid || recentMs < m_recentFromMs) {
        // The hour's cost points from the entries: oldest first, equal
        // times in the order met.
        std::vector<std::pair<qint64, EntryKey>> recent;
        for (auto it = m_claudeEntries.cbegin(); it != m_claudeEntries.cend(); ++it) {
            if (it->atMs != LLONG_MIN && it->atMs >= recentMs)
                recent.emplace_back(it->atMs, it.key());
        }
        std::stable_sort(recent.begin(), recent.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        m_recent.clear();
        m_recentMs.clear();
        m_recentKeys.clear();
        // Set before the loop, because addRecent() returns at once without a valid window and
        // checks times against its start.
        m_recentValid = true;
        m_recentFromMs = recentMs;
        for (const auto& [atMs, key] : recent)
            addRecent(key, *m_claudeEntries.constFind(key));
    } else {
        // Points that fell out of the hour go from the front.
        const qsizetype stale
            = std::lower_bound(m_recentMs.cbegin(), m_recentMs.cend(), recentMs) - m_recentMs.cbegin();
        // lower_bound stops at the first point not older than the window, so with times 10, 20, 30
        // and a start of 20 only 10 goes.
        if (stale > 0) {
            m_recentMs.remove(0, stale);
            m_recentKeys.remove(0, stale);
            m_recent.remove(0, stale);
        }
        m_recentFromMs = recentMs;
    }
    result.claudeRecent = m_recent;

    if (m_codexChanged)
        sumCodex();
    result.codexTokens = m_codexTokens;
    result.codexLimits = m_codexLimits;
    for (auto it = m_codexByKey.cbegin(); it != m_codexByKey.cend(); ++it) {
        // Added to the snapshot's own copy, so m_claudeByKey keeps Claude's usage alone.
        qint64& input = result.byKey[it.key()].input;
        input = TokenUsage::add(input, it.value());
    }
    result.codexLimitSamples = m_codexSamples;
    // Samples of different files mix in time, since one file is taken after another; a forecast
    // needs them oldest first.
    std::stable_sort(result.codexLimitSamples.begin(), result.codexLimitSamples.end(),
        [](const CodexLimitSample& a, const CodexLimitSample& b) { return a.at < b.at; });
    return result;
}

} // namespace pomarel
