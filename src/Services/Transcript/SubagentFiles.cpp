/*
 * Turns a folder of subagent transcripts into a picture of what each subagent is doing. refresh()
 * goes through the folder and passes the new lines of each changed transcript to read(), which
 * folds them in file order into that file's entry in m_known; step() words the activity shown.
 * working() then filters and sorts those entries without touching the disk, so its answer is as
 * fresh as the last refresh(). Both take the time from the caller, in the same seconds since the
 * epoch as the file times.
 */
#include "Services/Transcript/SubagentFiles.h"

#include "Platform/ForeignFile.h"
#include "Platform/Text.h"
#include "Services/Transcript/TranscriptNormalizer.h"
#include "Shared/JSONValue.h"
#include "Shared/RelayMessage.h"

#include <algorithm>

namespace pomarel {

namespace {

constexpr qsizetype toolIdCharacters = 128;
constexpr qsizetype typeCharacters = 80;
constexpr qsizetype taskBytes = 200;
constexpr qsizetype activityBytes = 160;
// The first bounds what is read of a transcript seen for the first time, the second is the batch
// size when following one already known.
constexpr int tailLines = 40;
constexpr int readLines = 400;

double seconds(ForeignFile::Time time)
{
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Gives nothing without a usable tool id, since refresh() reports activity under that id. An id
// that is too long is refused, not cut, because a cut one would no longer match the parent's call.
// A bad type or an empty task just leaves that field unset.
std::optional<SubagentFiles::Subagent> fromMeta(const QString& meta, const QString& agentId)
{
    const auto bytes = ForeignFile::readRegularFile(meta, SubagentFiles::metaBytes);
    const auto facts = bytes ? JSONValue::parse(*bytes) : std::nullopt;
    if (!facts || !facts->isObject())
        return std::nullopt;
    const auto toolId = facts->stringMember(u"toolUseId");
    if (!toolId || !Text::fitsGraphemes(*toolId, toolIdCharacters))
        return std::nullopt;
    SubagentFiles::Subagent made;
    made.agentId = agentId;
    made.toolId = *toolId;
    if (const auto type = facts->stringMember(u"agentType"); type && RelayMessage::Skill::isValidName(*type))
        made.type = Text::firstGraphemes(*type, typeCharacters);
    if (const auto description = facts->stringMember(u"description")) {
        const QString task
            = TranscriptNormalizer::cut(TranscriptNormalizer::printable(*description).trimmed(), taskBytes).text;
        if (!task.isEmpty())
            made.task = task;
    }
    const auto depth = (*facts)[u"spawnDepth"];
    const auto level = depth ? depth->intValue() : std::nullopt;
    // A missing depth counts as top level, as do 0 and 1; a depth of 2 or more is nested and kept
    // out of working().
    made.topLevel = !level || *level < 2;
    return made;
}

// A cheap test that spares read() parsing other lines. It matches the compact form without a space
// after the colon, and a nested object can match too, so read() checks the parsed type again.
bool hasMarker(const QByteArray& line, const char* type)
{
    return line.contains(QByteArray("\"type\":\"") + type + '"');
}

} // namespace

QMap<QString, QString> SubagentFiles::refresh(double now)
{
    QMap<QString, QString> changed;
    QStringList names = ForeignFile::entryNames(m_folder);
    // When two transcripts name the same tool call, the later file name wins in the result.
    names.sort();
    for (const QString& name : names) {
        if (!name.startsWith(QLatin1String("agent-")) || !name.endsWith(QLatin1String(".jsonl")))
            continue;
        const QString path = m_folder + u'/' + name;
        // Taken before any line is read: a write that lands during the reading makes the next
        // stamp differ, so the next look picks it up.
        const auto stamp = ForeignFile::stamp(path);
        const double modified = stamp ? seconds(stamp->modifiedAt) : distantPast;
        const qint64 size = stamp ? stamp->size : -1;
        Subagent subagent;
        QList<TranscriptFile::Line> lines;
        const TranscriptFile file(path);
        if (const auto known = m_known.constFind(name); known != m_known.constEnd()) {
            // The size too, as two writes within one tick of the clock share
            // a modification time.
            if (known->modified == modified && known->size == size)
                continue;
            subagent = *known;
            // A short batch does not mean the end, as a read also stops at its byte cap; the loop
            // goes on until nothing comes back. 1000 short new lines arrive as 400, 400, 200 and
            // then none.
            for (auto more = subagent.read.next(file, readLines); !more.isEmpty();
                 more = subagent.read.next(file, readLines))
                lines += more;
        } else {
            // Both "agent-" and ".jsonl" are 6 characters: "agent-a1.jsonl" has 14, which leaves
            // the 2 of "a1".
            const QString agentId = name.mid(6, name.size() - 6 - 6);
            const auto made = fromMeta(path.chopped(6) + QLatin1String(".meta.json"), agentId);
            if (!made)
                continue; // tried again on the next look
            subagent = *made;
            const auto created = ForeignFile::createdAt(path);
            subagent.created = created ? seconds(*created) : modified;
            if (now - modified < recentSeconds) {
                // The cursor and the tail share this one offset, so no line is read twice or
                // missed between them.
                const quint64 end = file.end();
                subagent.read = TranscriptCursor::at(file, end);
                lines = file.lines(end, tailLines);
            } else {
                // An old transcript is not read, merely followed from its present end, and a later
                // user or assistant line can clear `ended`. The size is -1 when there is no stamp,
                // which must not become a huge unsigned offset.
                subagent.read = TranscriptCursor::at(file, quint64(std::max<qint64>(size, 0)));
                subagent.ended = true;
            }
        }
        subagent.modified = modified;
        subagent.size = size;
        const std::optional<QString> before = subagent.activity;
        for (const TranscriptFile::Line& line : lines)
            read(line.data, subagent);
        // Compared once after all the lines, so just the latest activity is reported, and a change
        // that was undone in between is not.
        if (subagent.activity && subagent.activity != before)
            changed.insert(subagent.toolId, *subagent.activity);
        m_known.insert(name, subagent);
    }
    return changed;
}

void SubagentFiles::read(const QByteArray& line, Subagent& into) const
{
    const bool assistant = hasMarker(line, "assistant");
    if (!assistant && !hasMarker(line, "user"))
        return;
    const auto parsed = JSONValue::parse(line);
    const auto message = parsed ? (*parsed)[u"message"] : std::nullopt;
    if (!message || !message->isObject())
        return;
    const auto type = parsed->stringMember(u"type");
    if (type == u"assistant") {
        const auto reason = message->stringMember(u"stop_reason");
        // Set afresh by each assistant line: a missing reason or one such as "tool_use" means the
        // turn goes on, even if an earlier line had ended it.
        into.ended = reason == u"end_turn" || reason == u"stop_sequence";
        if (auto text = step(line))
            into.activity = std::move(text);
    } else if (type == u"user") {
        std::optional<QString> text;
        const auto content = (*message)[u"content"];
        if (const auto string = content ? content->stringValue() : std::nullopt) {
            text = string;
        } else if (const JSONValue::Array* blocks = content ? content->arrayValue() : nullptr) {
            if (std::all_of(blocks->begin(), blocks->end(), [](const JSONValue& b) { return b.isObject(); })) {
                for (const JSONValue& block : *blocks) {
                    if (block.stringMember(u"type") == u"text") {
                        text = block.stringMember(u"text");
                        break;
                    }
                }
            }
        }
        // A user line, such as one carrying a tool's result, keeps the turn going unless its text
        // starts with the interruption notice. Without a text block `text` stays empty, which also
        // means not ended.
        into.ended = text && text->startsWith(u"[Request interrupted");
    } else {
        return;
    }
    // The maximum keeps a line with an earlier timestamp from moving the time back, which
    // working() compares with the notifications.
    into.wrote = std::max(into.wrote, TranscriptNormalizer::time(parsed->stringMember(u"timestamp")));
}

std::optional<QString> SubagentFiles::step(const QByteArray& line)
{
    const auto parsed = JSONValue::parse(line);
    if (!parsed || parsed->stringMember(u"type") != u"assistant")
        return std::nullopt;
    const auto message = (*parsed)[u"message"];
    const auto content = message ? (*message)[u"content"] : std::nullopt;
    const JSONValue::Array* blocks = content ? content->arrayValue() : nullptr;
    if (!blocks || !std::all_of(blocks->begin(), blocks->end(), [](const JSONValue& b) { return b.isObject(); }))
        return std::nullopt;
    // Walks from the last block back and takes the first usable one: a text followed by a tool
    // call gives the call, but if that call has no name, the text is used.
    for (auto block = blocks->rbegin(); block != blocks->rend(); ++block) {
        const auto type = block->stringMember(u"type");
        std::optional<QString> text;
        if (type == u"tool_use") {
            const auto name = block->stringMember(u"name");
            if (!name || name->isEmpty())
                continue;
            const auto given = (*block)[u"input"];
            const JSONValue input = given && given->isObject() ? *given : JSONValue(JSONValue::Object());
            const QString summary = TranscriptNormalizer::summary(*name, input, parsed->stringMember(u"cwd"));
            text = summary.isEmpty() ? *name : *name + QStringLiteral(" · ") + summary;
        } else if (type == u"text") {
            const QStringList lines = TranscriptNormalizer::nonEmptyLines(block->stringMember(u"text").value_or(QString()));
            if (lines.isEmpty() || Text::trimmed(lines.first()).isEmpty())
                continue;
            text = lines.first();
        } else {
            continue;
        }
        return TranscriptNormalizer::cut(Text::trimmedBlanks(TranscriptNormalizer::printable(*text)), activityBytes).text;
    }
    return std::nullopt;
}

QList<SubagentFiles::Subagent> SubagentFiles::working(const QHash<QString, double>& news, double now) const
{
    QList<Subagent> kept;
    for (const Subagent& subagent : m_known) {
        const auto told = news.constFind(subagent.agentId);
        // A line newer than the notification makes the subagent count as working again: told at
        // 100, it is done if it last wrote at 100 but not at 101.
        const bool done = told != news.constEnd() && subagent.wrote <= *told;
        // The age limit drops a transcript that simply stopped without a line ending its turn.
        if (subagent.topLevel && !subagent.ended && now - subagent.modified < recentSeconds && !done)
            kept.append(subagent);
    }
    // The hash has no fixed order, so equal creation times are settled by id to keep the list
    // steady between calls.
    std::sort(kept.begin(), kept.end(), [](const Subagent& a, const Subagent& b) {
        return a.created != b.created ? a.created < b.created : a.agentId < b.agentId;
    });
    return kept;
}

} // namespace pomarel
