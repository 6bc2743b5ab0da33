/*
 * Rebuilds the usage of past days from whole transcripts. Both agents go through the same two
 * steps: a reader turns one file into a list of parsed lines without touching shared state, then a
 * merge step adds that list to the UsageDays and marks the file as read. That mark lets a later
 * call with the same UsageDays pass over the file.
 */
#include "Services/Usage/ReadInOrder.h"
#include "Services/Usage/UsageDays.h"
#include "Services/Usage/UsageTracker.h"

#include <algorithm>

namespace pomarel {

namespace {

// The lines of one whole file, read on any thread.
template <typename Line> struct WholeFile {
    // Points at the listing's own entry, so the list of files must stay alive and unchanged until
    // the merge step has used it.
    const UsageTracker::Found* file = nullptr;
    QList<Line> lines;
};

QList<UsageTracker::Found> unread(const UsageDays& days, const QDateTime& since, const QString& root)
{
    QList<UsageTracker::Found> found = UsageTracker::files(root, since);
    found.removeIf([&days](const UsageTracker::Found& file) { return days.wasRead(file); });
    return found;
}

} // namespace

QHash<QString, QHash<UsageKey, TokenUsage>> UsageTracker::backfill(
    const QList<QDateTime>& days, const QString& claudeRoot, const QString& codexRoot, const Calendar& calendar)
{
    if (days.isEmpty())
        return {};
    UsageDays gathered(days, calendar);
    return backfill(gathered, {}, claudeRoot, codexRoot);
}

QHash<QString, QHash<UsageKey, TokenUsage>> UsageTracker::backfill(
    UsageDays& gathered, const QList<QDateTime>& only, const QString& claudeRoot, const QString& codexRoot)
{
    if (gathered.isEmpty())
        return {};
    // Files are read on several cores and taken in their listed order, so
    // the copy of a message read last is the same as on one core.
    // Files last modified before the earliest day asked for hold none of it.
    const QDateTime modifiedSince = only.isEmpty() ? gathered.earliest() : *std::min_element(only.cbegin(), only.cend());
    const QList<Found> claudeFiles = unread(gathered, modifiedSince, claudeRoot);
    // Taken from all gathered days, not from `only`: a file marked as read is not read again, so
    // its lines for the other days must be kept now.
    const QByteArray since = gathered.since();
    readInOrder(
        claudeFiles, true,
        [&since](const Found& file) {
            WholeFile<ClaudeLine> read;
            read.file = &file;
            readLines(file, {}, true, [&](const Appended& slice, bool) {
                QList<ClaudeLine> lines = claudeEntries(slice.data, since);
                for (ClaudeLine& line : lines) {
                    // Makes the offset count from the start of the file: a line at 120 in a slice
                    // starting at 5000 becomes 5120. Lines without ids are told apart by this
                    // offset, and slice offsets could repeat within a file.
                    line.offset += qsizetype(slice.start);
                    read.lines.append(std::move(line));
                }
            });
            return read;
        },
        [&gathered](const WholeFile<ClaudeLine>& read) {
            gathered.addClaude(read.lines, read.file->path);
            gathered.markRead(*read.file);
        });

    const QList<Found> codexFiles = unread(gathered, modifiedSince, codexRoot);
    readInOrder(
        codexFiles, true,
        [](const Found& file) {
            WholeFile<CodexLine> read;
            read.file = &file;
            readLines(file, {}, true, [&](const Appended& slice, bool) {
                forEachLine(slice.data, codexNeedles(), [&](QByteArrayView bytes, qsizetype) {
                    if (std::optional<CodexLine> line = parseCodexLine(bytes))
                        read.lines.append(std::move(*line));
                });
            });
            return read;
        },
        [&gathered](const WholeFile<CodexLine>& read) {
            // Fresh for each file, since working folder, model and cumulative total come on
            // separate lines and belong to that session alone.
            UsageDays::CodexSession session;
            for (const CodexLine& line : read.lines)
                gathered.addCodex(session, line);
            gathered.markRead(*read.file);
        });
    return gathered.result(only);
}

} // namespace pomarel
