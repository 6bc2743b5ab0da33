#include "Platform/ForeignFile.h"
#include "Services/Ports/GitBranch.h"
#include "Services/Usage/UsageProject.h"
#include "Services/Usage/UsageTracker.h"

#include <QSet>
#include <algorithm>

namespace pomarel {

namespace {

// Reads a whole file slice by slice, the last line included even without its
// line feed; a line longer than a slice is passed over.
void readWhole(const QString& path, const std::function<void(QByteArrayView slice, quint64 start)>& take)
{
    UsageTracker::Position position;
    for (;;) {
        const std::optional<UsageTracker::Appended> slice = UsageTracker::appendedLines(path, position);
        if (!slice)
            return;
        if (slice->restarted && position.offset != 0)
            return; // replaced while being read: what was read stands
        position = UsageTracker::after(*slice);
        if (!slice->data.isEmpty())
            take(slice->data, slice->start);
        if (!slice->more)
            break;
    }
    // A last line without its line feed counts too (one that fits a slice),
    // read as safely as the rest: the file may have been replaced meanwhile.
    if (position.searched <= position.offset || position.searched - position.offset > quint64(UsageTracker::sliceBytes))
        return;
    const std::optional<QByteArray> rest = ForeignFile::readRegularRange(
        path, position.offset, qint64(position.searched - position.offset), ForeignFile::Links::refuse);
    if (rest && !rest->isEmpty() && !rest->contains('\n'))
        take(*rest, position.offset);
}

} // namespace

QHash<QString, QHash<UsageKey, TokenUsage>> UsageTracker::backfill(
    const QList<QDateTime>& days, const QString& claudeRoot, const QString& codexRoot, const Calendar& calendar)
{
    QHash<QString, QHash<UsageKey, TokenUsage>> result;
    if (days.isEmpty())
        return result;
    QSet<QString> wanted;
    for (const QDateTime& day : days)
        wanted.insert(calendar.dayKey(day));
    const QDateTime earliest = *std::min_element(days.cbegin(), days.cend());
    const QByteArray since = stamp(earliest);

    QHash<QString, QString> projects;
    const auto project = [&projects](const std::optional<QString>& cwd) {
        if (!cwd)
            return QStringLiteral("—");
        auto found = projects.constFind(*cwd);
        if (found == projects.cend())
            found = projects.insert(*cwd,
                UsageProject::name(cwd, cwd->startsWith(u'/') ? GitBranch::repository(*cwd) : std::nullopt));
        return *found;
    };

    struct Record {
        QString day;
        UsageKey key;
        TokenUsage usage;
    };
    QHash<EntryKey, Record> records;
    const QList<Found> claudeFiles = files(claudeRoot, earliest);
    for (const Found& file : claudeFiles) {
        readWhole(file.path, [&](QByteArrayView slice, quint64 start) {
            const QList<ClaudeLine> lines = claudeEntries(slice, since);
            for (const ClaudeLine& line : lines) {
                const std::optional<QDateTime> at = parseDate(line.stamp);
                if (!at)
                    continue;
                const QString day = calendar.dayKey(*at);
                if (!wanted.contains(day))
                    continue;
                records.insert(entryKey(line, file.path, start + quint64(line.offset)),
                    Record {day, UsageKey {project(line.cwd), QStringLiteral("claude"), line.model}, line.usage});
            }
        });
    }
    for (const Record& record : std::as_const(records))
        result[record.day][record.key] += record.usage;

    const QList<Found> codexFiles = files(codexRoot, earliest);
    for (const Found& file : codexFiles) {
        std::optional<QString> cwd;
        QString model;
        qint64 highest = 0;
        readWhole(file.path, [&](QByteArrayView slice, quint64) {
            forEachLine(slice, codexNeedles(), [&](QByteArrayView bytes, qsizetype) {
                const std::optional<CodexLine> line = parseCodexLine(bytes);
                if (!line)
                    return;
                if (const auto* context = std::get_if<CodexContext>(&*line)) {
                    if (context->cwd)
                        cwd = context->cwd;
                    if (context->model)
                        model = *context->model;
                    return;
                }
                const CodexTokens& tokens = std::get<CodexTokens>(*line);
                if (!tokens.total)
                    return;
                const QString day = calendar.dayKey(tokens.at);
                if (*tokens.total > highest && wanted.contains(day)) {
                    qint64& input = result[day][UsageKey {project(cwd), QStringLiteral("codex"), model}].input;
                    input = TokenUsage::add(input, *tokens.total - highest);
                }
                highest = std::max(highest, *tokens.total);
            });
        });
    }
    return result;
}

} // namespace pomarel
