#pragma once

#include "Model/CodexLimits.h"
#include "Model/TokenUsage.h"
#include "Model/UsageKey.h"
#include "Model/UsageSnapshot.h"
#include "Platform/Calendar.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace pomarel {

class TreeWatch;
class UsageDays;

// Today's token usage, read from the transcripts the coding agents write:
// Claude Code's JSON-lines files below ~/.claude/projects and Codex's below
// ~/.codex/sessions. Each update reads only what was appended since the last
// one, in bounded slices, and returns a fresh snapshot of the day.
//
// A plain value: the monitor copies it into a background task, updates the
// copy there and takes it back on the main thread. Copies share the watches
// that tell which transcripts changed, so an update after a line was
// appended looks at that file alone, and the day's sums are kept up to date
// entry by entry rather than added up again.
class UsageTracker {
public:
    // Where a transcript file was read up to, and which file it was: its
    // device and inode, and a hash of its first bytes (a file put in the
    // place of a removed one may get the same inode).
    struct Position {
        quint64 offset = 0; // just past a line feed
        quint64 device = 0;
        quint64 inode = 0;
        quint64 head = 0;
        // The bytes from `offset` up to here were read and hold no line feed
        // (a line still being written, or one a writer never ended): they
        // are not searched again. Not past `offset` when nothing is known.
        quint64 searched = 0;
        friend bool operator==(const Position&, const Position&) = default;
    };

    // A transcript file found by files().
    struct Found {
        QString path;
        qint64 modifiedMs = 0; // milliseconds since 1970
        quint64 size = 0;
        quint64 device = 0;
        quint64 inode = 0;
    };

    // Whole lines appended to a file after a position.
    struct Appended {
        QByteArray data; // whole lines, each with its line feed; empty when none
        quint64 start = 0; // file offset of data's first byte
        quint64 end = 0; // where the next read starts
        bool restarted = false; // the file shrank or was replaced: read from 0
        quint64 device = 0;
        quint64 inode = 0;
        quint64 head = 0; // the hash of the first bytes up to `end`
        bool more = false; // bytes after `end` remain for another slice
        bool skipped = false; // a line longer than a slice was passed over
        quint64 searched = 0; // Position::searched after this slice
    };

    // One Claude Code usage line.
    struct ClaudeLine {
        QByteArray key; // dedupe key: "<message id>|<request id>"; empty when the line has neither
        QString session;
        std::optional<QString> cwd;
        QString model;
        QByteArray stamp; // the timestamp as written
        TokenUsage usage;
        qsizetype offset = 0; // the line's offset in the buffer read
    };

    // One selected Codex line.
    struct CodexContext {
        std::optional<QString> cwd;
        std::optional<QString> model;
    };
    struct CodexTokens {
        QDateTime at;
        std::optional<qint64> total; // the session's cumulative token total
        std::optional<CodexLimits> limits;
    };
    using CodexLine = std::variant<CodexContext, CodexTokens>;

    // The position after a slice.
    static Position after(const Appended& slice)
    {
        return {slice.end, slice.device, slice.inode, slice.head, slice.searched};
    }
    // The slice read at a time: a line longer than this is passed over.
    static constexpr qint64 sliceBytes = 8 * 1024 * 1024;
    // What one read takes at a time when its lines fit: reading a large
    // transcript (or hundreds at a start) holds this much per file, not a slice.
    static constexpr qint64 readBytes = 256 * 1024;
    // How many slices one call searches for the end of a line longer than a
    // slice; a longer search goes on at the next call, where this one ended.
    static constexpr int searchSlices = 8;
    // The markers that select Codex lines worth parsing.
    static const QList<QByteArray>& codexNeedles();

    // Claude Code's and Codex's transcript folders in the user's home.
    UsageTracker();
    UsageTracker(QString claudeRoot, QString codexRoot);

    const QString& claudeRoot() const { return m_claudeRoot; }
    const QString& codexRoot() const { return m_codexRoot; }
    const QString& day() const { return m_day; }

    // Reads every new line and returns the snapshot of the day `now` falls on
    // in `calendar`. A new day starts over from the files' first lines; on
    // such an update the lines read also go to `pastDays` when given, which
    // then knows those files as read, so rebuilding the past days does not
    // read them again.
    UsageSnapshot update(const QDateTime& now, const Calendar& calendar, UsageDays* pastDays = nullptr);

    // The usage per project, agent and model of each wanted day (by day key),
    // read from the whole transcripts modified since the earliest of them.
    // Days without usage are left out.
    static QHash<QString, QHash<UsageKey, TokenUsage>> backfill(
        const QList<QDateTime>& days, const QString& claudeRoot, const QString& codexRoot, const Calendar& calendar);
    // The same for the days of `only` (days among `gathered`'s; all of
    // those when empty), going on from what `gathered` holds: only the
    // transcripts it has not read yet are read.
    static QHash<QString, QHash<UsageKey, TokenUsage>> backfill(UsageDays& gathered, const QList<QDateTime>& only,
        const QString& claudeRoot, const QString& codexRoot);

    // ---- Reading files ----------------------------------------------------

    // How many folders deep below a root transcripts are looked for.
    static constexpr int folderDepth = 16;
    // The regular "*.jsonl" files below `root` modified at or after `since`,
    // hidden files and folders left out, symbolic links not followed.
    static QList<Found> files(const QString& root, const QDateTime& since);
    // The same test for the one entry at `path`.
    static std::optional<Found> file(const QString& path, const QDateTime& since);
    // Up to `maxBytes` of whole lines appended to `path` after `after`; read
    // from 0 when the file is shorter than the offset or is another file
    // (device and inode) than the one read before. Bytes already searched
    // without finding a line feed are read again only once the file grew, and
    // then only as far as a line that fits a slice needs. Nothing when the
    // file cannot be opened or is not a regular file.
    static std::optional<Appended> appendedLines(
        const QString& path, const Position& after, qint64 maxBytes = sliceBytes);
    // The slices appendedLines() would give one call after another, read on
    // one opening of the file and handed to `take` until one has no more
    // after it or `take` says stop. False when the file cannot be opened.
    static bool forEachSlice(const QString& path, const Position& after, const std::function<bool(Appended&&)>& take);
    // Reads the new lines of `file` after `from` slice by slice, handing each
    // slice to `take`, and returns where reading stopped. With `whole`, a
    // last line without its line feed (one that fits a slice) is handed on
    // too, flagged `unended`, without moving the position past it.
    static Position readLines(const Found& file, Position from, bool whole,
        const std::function<void(const Appended& slice, bool unended)>& take);
    // Calls `line` with each non-empty line of `buffer` (without its line
    // feed, with its offset in the buffer) that holds one of `markers`.
    static void forEachLine(QByteArrayView buffer, const QList<QByteArray>& markers,
        const std::function<void(QByteArrayView line, qsizetype offset)>& line);

    // ---- Claude Code lines ------------------------------------------------

    // The usage lines of `buffer` stamped at or after `since` (an empty
    // stamp lets every line through), in order.
    static QList<ClaudeLine> claudeEntries(QByteArrayView buffer, QByteArrayView since);
    // The text after `"<name>":"<prefix>` up to the next quote (first
    // occurrence, or the last one when `last`).
    static std::optional<QString> stringField(
        QByteArrayView name, QByteArrayView line, QByteArrayView valuePrefix = {}, bool last = false);
    // The bytes of the object `"<name>":{…}` (first occurrence).
    static std::optional<QByteArrayView> objectField(QByteArrayView name, QByteArrayView line);
    // Token counts and list-price cost of a usage object's bytes; nothing
    // when they are not a JSON object.
    static std::optional<TokenUsage> claudeUsage(QByteArrayView usageObject, const QString& model);
    // An ISO 8601 timestamp ("…T…Z" or with an offset, with or without
    // fractional seconds), in UTC.
    static std::optional<QDateTime> parseDate(QByteArrayView text);
    // The same as milliseconds since 1970.
    static std::optional<qint64> parseMs(QByteArrayView text);
    // The UTC stamp "YYYY-MM-DDTHH:MM:SS.mmmZ" transcript timestamps are
    // compared with as text.
    static QByteArray stamp(const QDateTime& date);

    // ---- Codex lines ------------------------------------------------------

    static std::optional<CodexLine> parseCodexLine(QByteArrayView line);

    // ---- Counting each message once ----------------------------------------

    // Lines that carry a message or request id count once per id pair,
    // wherever they are written; a line with neither counts once where it is
    // (its file and its offset there).
    struct EntryKey {
        size_t a = 0;
        size_t b = 0;
        friend bool operator==(const EntryKey&, const EntryKey&) = default;
        friend size_t qHash(const EntryKey& key, size_t seed = 0) noexcept { return key.a ^ seed; }
    };
    static EntryKey entryKey(const ClaudeLine& line, const QString& path, quint64 fileOffset);

private:
    struct ClaudeEntry {
        QString session;
        UsageKey key;
        qint64 atMs = 0; // the timestamp, or INT64_MIN when it does not parse
        TokenUsage usage;
    };
    struct CodexFile {
        // The highest cumulative total seen on a line stamped before the day.
        qint64 totalBeforeToday = 0;
        // The highest cumulative total seen on any line: growth is counted
        // from here, so a counter that falls and rises again is not counted twice.
        qint64 highestTotal = 0;
        std::optional<CodexLimitSample> latestLimits;
        std::optional<QString> cwd;
        QString model;
        QHash<UsageKey, qint64> byKey; // the day's counted tokens
    };

    // The files below a root to look at in this update: all of those
    // modified today when `whole`, else those its watch saw change, with the
    // ones an earlier update left unfinished.
    QList<Found> changedFiles(const QString& root, const std::shared_ptr<TreeWatch>& watch, quint64& point,
        const QDateTime& dayStart, bool whole) const;
    void remember(const Found& file, const Position& end);
    QString project(const std::optional<QString>& cwd);
    void store(const EntryKey& key, ClaudeEntry entry);
    bool addSums(const ClaudeEntry& entry);
    void count(const ClaudeEntry& entry, bool add);
    void recount();
    void addRecent(const EntryKey& key, const ClaudeEntry& entry);
    void dropRecent(const EntryKey& key, qint64 atMs);
    void ingestCodex(const CodexLine& line, const QString& path, const QDateTime& since);
    void sumCodex();
    UsageSnapshot snapshot(const QDateTime& now);

    QString m_claudeRoot;
    QString m_codexRoot;
    QString m_day;
    QHash<QString, Position> m_offsets;
    QHash<EntryKey, ClaudeEntry> m_claudeEntries;
    QHash<QString, CodexFile> m_codexFiles;
    QHash<QString, QString> m_projects;
    QList<CodexLimitSample> m_codexSamples;

    std::shared_ptr<TreeWatch> m_claudeWatch;
    std::shared_ptr<TreeWatch> m_codexWatch;
    quint64 m_claudePoint = 0;
    quint64 m_codexPoint = 0;
    // Files whose reading stopped short of their end (a slice limit, a file
    // that could not be opened): looked at again on the next update.
    QSet<QString> m_unfinished;

    // The day's Claude Code sums, kept as entries come and are replaced.
    // A sum that reached the end of the 64-bit range cannot take an entry
    // back out; they are then added up again from the entries.
    QHash<QString, TokenUsage> m_claudeBySession;
    QHash<QString, int> m_sessionEntries;
    QHash<UsageKey, TokenUsage> m_claudeByKey;
    QHash<UsageKey, int> m_keyEntries;
    TokenUsage m_claudeTotal;
    bool m_recount = false;
    // The cost points from `m_recentFromMs` on, oldest first, with each
    // one's time and entry.
    QList<CostSample> m_recent;
    QList<qint64> m_recentMs;
    QList<EntryKey> m_recentKeys;
    qint64 m_recentFromMs = 0;
    bool m_recentValid = false;
    // The Codex part of the snapshot, summed again only when a Codex file changed.
    bool m_codexChanged = true;
    qint64 m_codexTokens = 0;
    std::optional<CodexLimits> m_codexLimits;
    QHash<UsageKey, qint64> m_codexByKey;
};

} // namespace pomarel
