/*
 * Pages, catch-ups and live polls all run transcript lines through a TranscriptNormalizer, which
 * needs the lines before a range to read that range properly, so each path primes one first.
 * latest() and added() set the shared live state: the read cursor, the live normalizer, the file
 * identity and the subagent watch. poll() then advances that state, and working() takes its news
 * from it. page() works on a normalizer and subagent reader of its own, so fetching older pages
 * leaves live following where it was.
 */
#include "Services/Transcript/TranscriptSession.h"

#include "Shared/JSONValue.h"

#include <QDateTime>
#include <algorithm>
#include <limits>

namespace pomarel {

namespace {

using Entry = RelayMessage::Entry;

// With widths 1, 2, 4 and 8, a page is tried over 240, 480, 960 and at most 1920 lines, not
// counting context lines.
constexpr int attemptLines = 240;
constexpr int maxWidth = 8;
constexpr int notificationBatch = 1920;
// Bytes a notification scan may move from its starting offset before it stops. The distance is
// checked before each batch, so the last batch can go past it.
constexpr quint64 notificationReach = 67108863;
constexpr auto subagentScanInterval = std::chrono::seconds(1);
const QByteArray notificationMarker = QByteArrayLiteral("<task-notification>");

// Seconds since the epoch with a millisecond fraction: 1500 ms gives 1.5. poll() times its scan
// interval by the steady clock instead, so setting the system clock doesn't disturb it.
double wallNow()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000;
}

// Expects b to be zero or more, since a negative b would overflow the subtraction in the check
// itself. Sums that don't fit stay at the maximum instead of wrapping to a small size that passes
// a limit.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

// An entry that cannot be encoded counts as the largest size, so added() gives up on it.
qint64 sizeOf(const Entry& entry)
{
    const auto bytes = RelayMessage::encodedRecord(entry);
    return bytes ? qint64(bytes->size()) : std::numeric_limits<qint64>::max();
}

// Keeps the later time for a key found in both, so merging the same news again changes nothing.
void merge(QHash<QString, double>& into, const QHash<QString, double>& from)
{
    for (auto it = from.cbegin(); it != from.cend(); ++it) {
        auto known = into.find(it.key());
        if (known == into.end())
            into.insert(it.key(), it.value());
        else
            *known = std::max(*known, it.value());
    }
}

} // namespace

// A path "a/b.jsonl" gives the folder "a/b/subagents"; without the suffix the whole path is used.
// m_subagents is built from m_subagentsFolder, so that field must stay declared before it.
TranscriptSession::TranscriptSession(const QString& path)
    : m_path(path)
    , m_subagentsFolder((path.endsWith(QLatin1String(".jsonl")) ? path.chopped(6) : path) + QLatin1String("/subagents"))
    , m_subagents(m_subagentsFolder)
{ }

qint64 TranscriptSession::size(const QList<Entry>& entries)
{
    qint64 total = 0;
    for (const Entry& entry : entries)
        total = saturatingAdd(total, sizeOf(entry));
    return total;
}

// Tries wider and wider ranges ending at `before` until one yields pageTarget entries or reaches
// the file's start. On return the normalizer holds the state after the last line read, lookahead
// included, which latest() and completeLater() go on from.
TranscriptSession::Page TranscriptSession::pageBefore(
    const TranscriptFile& file, quint64 before, int ahead, TranscriptNormalizer& normalizer) const
{
    if (before == 0)
        return {};
    const TranscriptNormalizer start = normalizer;
    QList<Entry> result;
    quint64 older = before;
    for (int width = 1; width <= maxWidth && result.size() < pageTarget; width *= 2) {
        const QList<TranscriptFile::Line> lines = file.lines(before, attemptLines * width + contextLines);
        if (lines.isEmpty())
            break;
        // Each attempt rereads its range from an earlier line, so it starts from the untouched
        // copy; carrying on from the last attempt would feed the same lines twice.
        TranscriptNormalizer attempt = start;
        const qsizetype count = lines.size();
        // Leading lines that only prime the normalizer. If the file's start was reached, they are
        // what exceeds the width: 250 lines at width 1 give 10 context lines and 240 page lines.
        // Otherwise they are the usual 64, but at least one line is left for the page so that
        // `older` moves back.
        const qsizetype context = lines.first().offset == 0 ? std::max<qsizetype>(count - attemptLines * width, 0)
                                                             : std::min<qsizetype>(count - 1, contextLines);
        for (qsizetype i = 0; i < context; ++i)
            attempt.entries(lines[i].data, lines[i].offset);
        QList<Entry> made;
        QHash<QString, qsizetype> at;
        for (qsizetype i = context; i < count; ++i) {
            for (Entry& entry : attempt.entries(lines[i].data, lines[i].offset)) {
                // A revision takes the place of the entry it revises, so the page shows only its
                // last state. One whose entry lies before the page is appended instead.
                if (const auto known = at.constFind(entry.id); entry.rev && known != at.constEnd()) {
                    made[*known] = std::move(entry);
                    continue;
                }
                // Of an entry split into parts only the first is indexed, so later parts don't
                // redirect a revision.
                if (entry.part.value_or(0) == 0)
                    at.insert(entry.id, made.size());
                made.append(std::move(entry));
            }
        }
        // Lines past the page may revise its entries, such as a result arriving later. New entries
        // made there are dropped, as they belong to the newer page.
        if (ahead > 0 && !at.isEmpty()) {
            for (const TranscriptFile::Line& line : file.linesFrom(before, ahead)) {
                for (Entry& entry : attempt.entries(line.data, line.offset)) {
                    if (const auto known = at.constFind(entry.id); entry.rev && known != at.constEnd())
                        made[*known] = std::move(entry);
                }
            }
        }
        result = std::move(made);
        older = lines[context].offset;
        normalizer = attempt;
        if (older == 0)
            break;
    }
    // Stable, so entries with equal seq keep the order they were made in. The trimming below
    // relies on entries of one line being adjacent.
    std::stable_sort(result.begin(), result.end(), [](const Entry& a, const Entry& b) { return a.seq < b.seq; });

    // Within the size budget by whole lines from the oldest end; one line is
    // shown whole whatever its size.
    QList<qint64> sizes;
    sizes.reserve(result.size());
    qint64 total = 0;
    for (const Entry& entry : result) {
        sizes.append(sizeOf(entry));
        total = saturatingAdd(total, sizes.last());
    }
    qsizetype first = 0;
    // Lines of 50000, 40000 and 30000 bytes total 120000, so the first is dropped and 70000
    // remain. The last line is never dropped, which also keeps result[first] valid after the inner
    // loop.
    while (total > pageBytes && first < result.size() && lineOf(result[first]) != lineOf(result.last())) {
        const quint64 line = lineOf(result[first]);
        while (first < result.size() && lineOf(result[first]) == line)
            total -= sizes[first++];
        // The page now begins at the first line kept, so the next older page ends there and picks
        // up what was dropped.
        older = std::max(older, lineOf(result[first]));
    }
    result.remove(0, first);
    return {result, older == 0 ? std::nullopt : std::optional<quint64>(older)};
}

// The cursor is set before the page is read, so lines appended meanwhile are left to poll(). It
// must also come before watchSubagents(), which takes its revision number from the cursor and its
// running tools from m_live.
TranscriptSession::Page TranscriptSession::latest()
{
    const TranscriptFile file(m_path);
    const auto state = file.state();
    m_identity = state ? std::optional<quint64>(state->identity) : std::nullopt;
    m_read = TranscriptCursor::at(file, file.end());
    m_live = TranscriptNormalizer();
    Page page = pageBefore(file, m_read.offset(), 0, m_live);
    apply(watchSubagents(), page.entries);
    return page;
}

TranscriptSession::Page TranscriptSession::page(quint64 before)
{
    const TranscriptFile file(m_path);
    if (before > file.end() || !file.isLineStart(before))
        return {};
    TranscriptNormalizer normalizer;
    Page page = pageBefore(file, before, lookAhead, normalizer);
    completeLater(page.entries, before, normalizer);
    SubagentFiles subagents(m_subagentsFolder);
    apply(activities(normalizer, subagents), page.entries);
    return page;
}

// Live state is changed only after every check has passed, so a call that gives nothing leaves
// following as it was.
std::optional<QList<Entry>> TranscriptSession::added(qint64 since)
{
    const TranscriptFile file(m_path);
    // A seq is the line's offset times 100 plus a remainder: 123402 belongs to the line at offset
    // 1234. Negative values count as 0.
    const quint64 offset = quint64(std::max<qint64>(since, 0)) / 100;
    const quint64 end = file.end();
    if (offset >= end || !file.isLineStart(offset))
        return std::nullopt;
    // Asks for one line more than allowed, so that too many can be told from exactly catchUpLines.
    const QList<TranscriptFile::Line> lines = file.linesFrom(offset, catchUpLines + 1);
    if (lines.size() > catchUpLines || (!lines.isEmpty() && TranscriptCursor::end(lines.last()) != end))
        return std::nullopt;
    TranscriptNormalizer normalizer;
    // The entries of these earlier lines are discarded; only their effect on the normalizer is
    // wanted.
    for (const TranscriptFile::Line& line : file.lines(offset, contextLines))
        normalizer.entries(line.data, line.offset);
    QList<Entry> made;
    for (const TranscriptFile::Line& line : lines)
        made += normalizer.entries(line.data, line.offset);
    if (size(made) > catchUpBytes)
        return std::nullopt;
    const auto state = file.state();
    m_identity = state ? std::optional<quint64>(state->identity) : std::nullopt;
    m_live = normalizer;
    m_read = TranscriptCursor(end);
    made += watchSubagents();
    return made;
}

// Returning reset leaves the identity and cursor alone, so later polls repeat it while the
// condition lasts, until latest() or added() sets them anew. A file that was absent from the start
// is unchanged, not reset.
TranscriptSession::Update TranscriptSession::poll()
{
    const TranscriptFile file(m_path);
    const auto state = file.state();
    if (!state)
        return {m_identity ? Update::Kind::reset : Update::Kind::unchanged, {}};
    if ((m_identity && *m_identity != state->identity) || state->size < m_read.offset())
        return {Update::Kind::reset, {}};
    m_identity = state->identity;
    QList<Entry> collected;
    // Reads up to the size taken at the start, so a file that keeps growing cannot hold the loop.
    // When no lines come back, the rest waits for a later poll.
    while (m_read.offset() < state->size) {
        const QList<TranscriptFile::Line> lines = m_read.next(file, liveBatch);
        if (lines.isEmpty())
            break;
        for (const TranscriptFile::Line& line : lines)
            collected += m_live.entries(line.data, line.offset);
    }
    const auto now = std::chrono::steady_clock::now();
    if (!m_subagentsLookedAt || now - *m_subagentsLookedAt >= subagentScanInterval) {
        m_subagentsLookedAt = now;
        collected += activities(m_live, m_subagents);
    }
    if (collected.isEmpty())
        return {};
    return {Update::Kind::entries, collected};
}

// Depends on poll() for fresh news and subagent files. After watchSubagents() the last answer is
// empty, so an empty list then counts as no change.
std::optional<QList<RelayMessage::Subagent>> TranscriptSession::working()
{
    merge(m_news, m_live.news());
    QList<SubagentFiles::Subagent> list = m_subagents.working(m_news, wallNow());
    // Live news covers only lines read by m_live, so subagents may look busy though their end was
    // noted earlier. The transcript is searched back once per watch, as far as the earliest last
    // write among them, and the list is made again.
    if (!m_newsRead) {
        m_newsRead = true;
        if (!list.isEmpty()) {
            double since = list.first().wrote;
            for (const auto& subagent : list)
                since = std::min(since, subagent.wrote);
            merge(m_news, news(since));
            list = m_subagents.working(m_news, wallNow());
        }
    }
    QList<RelayMessage::Subagent> told;
    for (const auto& subagent : list.mid(0, toldSubagents)) {
        told.append({subagent.toolId, subagent.type.value_or(QStringLiteral("Agent")), subagent.task,
            subagent.activity});
    }
    if (told == m_told)
        return std::nullopt;
    m_told = told;
    return told;
}

// Starts subagent tracking over for a new following position; m_live and m_read must already be
// set.
QList<Entry> TranscriptSession::watchSubagents()
{
    m_subagents = SubagentFiles(m_subagentsFolder);
    m_subagentsLookedAt = std::chrono::steady_clock::now();
    m_news.clear();
    m_newsRead = false;
    m_told.clear();
    return activities(m_live, m_subagents);
}

QList<Entry> TranscriptSession::activities(TranscriptNormalizer& normalizer, SubagentFiles& subagents) const
{
    // Refreshed even when nothing is running, because working() reads the same SubagentFiles.
    const QMap<QString, QString> changed = subagents.refresh(wallNow());
    const QStringList running = normalizer.running();
    QList<Entry> made;
    if (running.isEmpty())
        return made;
    // On the same scale as seq, offset times 100, taken from the live cursor even when an older
    // page is being filled.
    const qint64 rev = qint64(m_read.offset()) * 100;
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        if (!running.contains(it.key()))
            continue;
        if (auto entry = normalizer.activity(it.key(), it.value(), rev))
            made.append(*entry);
    }
    return made;
}

// Goes back from the end batch by batch, parsing only lines that contain the marker. It stops once
// a batch begins before `since`; a first line without a timestamp doesn't stop it.
QHash<QString, double> TranscriptSession::news(double since) const
{
    const TranscriptFile file(m_path);
    TranscriptNormalizer normalizer;
    const quint64 end = file.end();
    quint64 cursor = end;
    while (end > 0 && end - cursor <= notificationReach) {
        const QList<TranscriptFile::Line> lines = file.lines(cursor, notificationBatch);
        if (lines.isEmpty())
            break;
        for (const TranscriptFile::Line& line : lines) {
            if (line.data.contains(notificationMarker))
                normalizer.entries(line.data, line.offset);
        }
        const auto first = JSONValue::parse(lines.first().data);
        const auto stamp = first ? first->stringMember(u"timestamp") : std::nullopt;
        if (stamp && since > TranscriptNormalizer::time(stamp))
            break;
        cursor = lines.first().offset;
        if (cursor == 0)
            break;
    }
    return normalizer.news();
}

// Looks beyond the lookahead for the end of tools the page still shows as running. An id is
// dropped once its status is no longer running, and the scan ends when none are left.
void TranscriptSession::completeLater(QList<Entry>& entries, quint64 after, TranscriptNormalizer& normalizer) const
{
    const QStringList running = normalizer.running();
    QSet<QString> ids;
    for (const Entry& entry : entries) {
        if (entry.status == u"running" && running.contains(entry.id))
            ids.insert(entry.id);
    }
    const TranscriptFile file(m_path);
    quint64 cursor = after;
    while (!ids.isEmpty() && cursor - after <= notificationReach) {
        // Only the lines with a notification are read out of the batch.
        QList<TranscriptFile::Line> lines;
        const auto end = file.linesFrom(cursor, notificationBatch, notificationMarker, lines);
        if (!end)
            break;
        for (const TranscriptFile::Line& line : lines) {
            for (const Entry& update : normalizer.entries(line.data, line.offset)) {
                if (!ids.contains(update.id))
                    continue;
                apply({update}, entries);
                if (update.status != u"running")
                    ids.remove(update.id);
            }
        }
        cursor = *end;
    }
}

// Replaces the first entry with the same id. Updates for entries not on the page are dropped, so a
// page never grows here.
void TranscriptSession::apply(const QList<Entry>& updates, QList<Entry>& entries)
{
    for (const Entry& update : updates) {
        const auto match = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == update.id; });
        if (match != entries.end())
            *match = update;
    }
}

} // namespace pomarel
