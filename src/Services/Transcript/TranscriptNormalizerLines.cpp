// The stateful half of TranscriptNormalizer: transcript lines to entries.
#include "Services/Transcript/TranscriptNormalizer.h"

#include "Platform/Text.h"

namespace pomarel {

using Entry = RelayMessage::Entry;

namespace {

// The limits named Characters count grapheme clusters, as Text measures them, while those named
// Bytes count UTF-8 bytes, as cut() does.
constexpr qsizetype lineIdCharacters = 64;
constexpr qsizetype idCharacters = 128;
constexpr qsizetype toolNameCharacters = 80;
constexpr qsizetype commandNameCharacters = 120;
constexpr qsizetype argsBytes = 6000;
constexpr qsizetype metaBytes = 1000;
constexpr qsizetype outputBytes = 2000;
constexpr qsizetype outputLines = 40;
constexpr qsizetype thinkingBytes = 2000;
constexpr qsizetype taskSummaryBytes = 200;

// Orders entries by line and then by block: offset 50 and block 3 give 5003, and a line at offset
// 51 starts at 5100, above the 5099 that a line at 50 can reach. Blocks from 99 on share one
// number.
qint64 seqOf(qint64 offset, qint64 block)
{
    return offset * 100 + std::min<qint64>(block, 99);
}

bool isTrue(const std::optional<JSONValue>& value)
{
    return value && value->boolValue().value_or(false);
}

std::optional<QString> stringOf(const JSONValue& object, QStringView key)
{
    return object.stringMember(key);
}

// An id of 1 to `characters` characters.
bool isUsableId(const QString& id, qsizetype characters)
{
    return Text::fitsGraphemes(id, characters);
}

// The part of `text` before its first newline character.
QStringView firstLineOf(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029)
            return text.left(i);
    }
    return text;
}

} // namespace

// What the handlers need from the line as a whole: the same id, offset, time and folder serve each
// entry made from it. entries() fills it once per line and the handlers just read it.
struct TranscriptNormalizer::Source {
    QString lineId;
    qint64 offset = 0;
    double time = 0;
    std::optional<QString> cwd;

    // An entry of this line made from text: its id names the block.
    Entry textEntry(qint64 block, const QString& kind) const
    {
        Entry entry;
        // With the line id "line-1200", block 2 becomes "line-1200:2". Tool entries are not made
        // this way; they carry the id of their call so that results can find them.
        entry.id = lineId + u':' + QString::number(block);
        entry.seq = seqOf(offset, block);
        entry.ts = time;
        entry.kind = kind;
        return entry;
    }
    qint64 rev(qint64 block) const { return seqOf(offset, block); }
};

// Filters first, then parses and hands the line to the handler of its type. Sidechain lines, lines
// without a type and lines of other types yield nothing and leave the remembered state as it was.
QList<Entry> TranscriptNormalizer::entries(QByteArrayView line, quint64 offset)
{
    // Looking for a few byte strings spares parsing a long line of no interest. The type is still
    // read after parsing, since a marker may also match deeper inside the line.
    if (line.size() > longLine) {
        const auto marked = [&](const QByteArray& marker) { return line.indexOf(marker) >= 0; };
        if (std::none_of(kept().cbegin(), kept().cend(), marked))
            return {};
    }
    const auto decoded = JSONValue::parse(line);
    if (!decoded || !decoded->isObject())
        return {};
    const auto type = decoded->stringMember(u"type");
    if (!type || isTrue((*decoded)[u"isSidechain"]))
        return {};
    Source source;
    const auto uuid = decoded->stringMember(u"uuid");
    source.offset = qint64(offset);
    // A missing or overlong uuid is replaced by the offset, which differs from line to line, so
    // entry ids stay distinct.
    source.lineId = uuid && (uuid->isEmpty() || isUsableId(*uuid, lineIdCharacters))
        ? *uuid
        : QStringLiteral("line-") + QString::number(offset);
    source.time = time(decoded->stringMember(u"timestamp"));
    source.cwd = decoded->stringMember(u"cwd");
    Entries made;
    if (*type == u"user")
        made = user(*decoded, source);
    else if (*type == u"assistant")
        made = assistant(*decoded, source);
    else if (*type == u"system")
        made = system(*decoded, source);
    // Fitting comes last and touches the returned entries; the copies kept in m_tools and
    // m_lastCommand stay as they were made.
    for (Entry& entry : made)
        entry = fit(entry);
    return made;
}

// Content is either a plain string, treated as block 0, or a list of blocks. One element that is
// no object discards the whole list, so the message is not shown in part.
QList<Entry> TranscriptNormalizer::user(const JSONValue& line, const Source& source)
{
    const bool meta = isTrue(line[u"isMeta"]) || isTrue(line[u"isCompactSummary"]);
    const auto message = line[u"message"];
    const auto content = message ? (*message)[u"content"] : std::nullopt;
    if (!content)
        return {};
    if (const auto text = content->stringValue())
        return typed(*text, 0, meta, source);
    const JSONValue::Array* blocks = content->arrayValue();
    if (!blocks || !std::all_of(blocks->begin(), blocks->end(), [](const JSONValue& b) { return b.isObject(); }))
        return {};
    qint64 images = 0;
    for (const JSONValue& block : *blocks) {
        if (block.stringMember(u"type") == u"image")
            ++images;
    }
    Entries made;
    for (qint64 index = 0; index < qint64(blocks->size()); ++index) {
        const JSONValue& block = (*blocks)[size_t(index)];
        const auto type = block.stringMember(u"type");
        if (type == u"text") {
            Entries texts = typed(stringOf(block, u"text").value_or(QString()), index, meta, source);
            // The count goes to the first entry of kind "user" and is then zeroed; a command or
            // marker does not take it. Two images beside the text "look" give one entry with
            // images 2.
            if (images > 0 && !texts.isEmpty() && texts.first().kind == u"user") {
                texts.first().images = images;
                images = 0;
            }
            made += texts;
        } else if (type == u"tool_result") {
            if (auto entry = result(block, index, source))
                made.append(*entry);
        }
    }
    // No text entry took the count, so the images get an entry of their own with an empty text.
    if (images > 0) {
        Entry carrier = source.textEntry(0, QStringLiteral("user"));
        carrier.text = QString();
        carrier.images = images;
        if (meta)
            carrier.meta = true;
        made.append(carrier);
    }
    return made;
}

// Sorts a text by its markers, and the order matters: commands are tried before output, and plain
// text comes last, since what no branch claims is shown as the user's own words. Plain text is
// split into parts, while arguments, output and meta texts are cut.
QList<Entry> TranscriptNormalizer::typed(const QString& raw, qint64 block, bool meta, const Source& source)
{
    const QString text = raw.trimmed();
    if (text.isEmpty() || text.startsWith(u"<local-command-caveat>"))
        return {};
    if (text.startsWith(u"[Request interrupted")) {
        Entry marker = source.textEntry(block, QStringLiteral("marker"));
        marker.marker = QStringLiteral("interrupted");
        return {marker};
    }
    const auto command = [&](const QString& name, const std::optional<QString>& args) {
        Entry entry = source.textEntry(block, QStringLiteral("command"));
        entry.name = name;
        if (args && !args->isEmpty()) {
            const Cut shown = cut(*args, argsBytes);
            entry.args = shown.text;
            entry.truncated = shown.cut;
        }
        // Kept so that commandOutput() can add the output to this same entry when it comes later.
        m_lastCommand = entry;
        return Entries {entry};
    };
    if (const auto name = tag(u"command-name", text); name && !name->isEmpty())
        return command(Text::firstGraphemes(*name, commandNameCharacters), tag(u"command-args", text));
    if (const auto input = tag(u"bash-input", text))
        return command(QStringLiteral("!"), input);
    QStringList outputs;
    for (const QStringView name : {u"local-command-stdout", u"local-command-stderr", u"bash-stdout", u"bash-stderr"}) {
        if (const auto output = tag(name, text); output && !output->isEmpty())
            outputs.append(*output);
    }
    // The prefix tests catch output tags that are present but empty; without them the bare tags
    // would be shown as something the user typed.
    if (!outputs.isEmpty() || text.startsWith(u"<local-command-std") || text.startsWith(u"<bash-std"))
        return commandOutput(outputs.join(u'\n'), block, source);
    if (text.startsWith(u"<task-notification>"))
        return {notification(text, block, source)};
    if (meta || text.startsWith(u"<system-reminder>")) {
        Entry entry = source.textEntry(block, QStringLiteral("user"));
        const Cut shown = cut(text, metaBytes);
        entry.meta = true;
        entry.text = shown.text;
        entry.truncated = shown.cut;
        return {entry};
    }
    return inParts(source.textEntry(block, QStringLiteral("user")), text);
}

// Completes the waiting command or, when none waits, makes a meta entry of the output. Empty
// output returns before the command is taken, so the command goes on waiting.
QList<Entry> TranscriptNormalizer::commandOutput(const QString& output, qint64 block, const Source& source)
{
    if (output.isEmpty())
        return {};
    const Cut shown = cut(printable(output), outputBytes, outputLines);
    if (m_lastCommand) {
        // The copy keeps the id and seq of the command, and its rev comes from the output's line,
        // which marks it as a revision. After the reset a second output goes to the meta entry
        // below instead of replacing the first.
        Entry entry = *m_lastCommand;
        m_lastCommand.reset();
        entry.rev = source.rev(block);
        entry.output = shown.text;
        if (shown.cut)
            entry.truncated = true;
        return {entry};
    }
    const Cut again = cut(shown.text, metaBytes);
    Entry entry = source.textEntry(block, QStringLiteral("user"));
    entry.meta = true;
    entry.text = again.text;
    entry.truncated = shown.cut || again.cut;
    return {entry};
}

// Finds the tool call a background task belongs to and revises it with the outcome. The call is
// named by the tool-use-id tag or, failing that, by the pair that result() noted in m_tasks;
// without either, the summary becomes a meta entry.
Entry TranscriptNormalizer::notification(const QString& text, qint64 block, const Source& source)
{
    const QString summary = tag(u"summary", text).value_or(QString());
    const auto resultTag = tag(u"result", text);
    const QString resultText = resultTag && !resultTag->isEmpty() ? *resultTag : summary;
    std::optional<QString> taskId = tag(u"task-id", text);
    if (taskId && !isUsableId(*taskId, idCharacters))
        taskId.reset();
    // A notification without a readable timestamp has time 0, and the maximum keeps it from
    // setting an earlier news time back.
    if (taskId)
        m_news[*taskId] = std::max(m_news.value(*taskId, 0), source.time);
    std::optional<QString> toolId = tag(u"tool-use-id", text);
    if (toolId && toolId->isEmpty())
        toolId.reset();
    if (!toolId && taskId && m_tasks.contains(*taskId))
        toolId = m_tasks.value(*taskId);
    if (!toolId || !isUsableId(*toolId, idCharacters)) {
        Entry entry = source.textEntry(block, QStringLiteral("user"));
        const Cut shown = cut(summary, metaBytes);
        entry.meta = true;
        entry.text = shown.text;
        entry.truncated = shown.cut;
        return entry;
    }
    Entry entry;
    // A remembered call keeps its name, summary and seq. One that was not seen or has been dropped
    // by remember() is rebuilt from the notification.
    if (const auto known = m_tools.constFind(*toolId); known != m_tools.constEnd()) {
        entry = *known;
        entry.rev = source.rev(block);
    } else {
        entry.id = *toolId;
        entry.seq = seqOf(source.offset, block);
        entry.ts = source.time;
        entry.kind = QStringLiteral("tool");
        QString shownSummary = summary;
        const QStringView first = firstLineOf(summary);
        const qsizetype lastQuote = first.lastIndexOf(u'"');
        // The word Agent, a space and the quote take 7 characters, so a last quote at 8 or later
        // leaves at least one between. In Agent "fix" it is at 10, and mid(7, 3) gives fix.
        if (first.startsWith(u"Agent \"") && lastQuote >= 8) {
            entry.name = QStringLiteral("Agent");
            entry.subagent = true;
            shownSummary = first.mid(7, lastQuote - 7).toString();
        } else {
            entry.name = QStringLiteral("Task");
        }
        entry.summary = cut(printable(shownSummary), taskSummaryBytes).text;
    }
    // A missing status, or one other than completed, counts as an error, so the call leaves the
    // running state either way.
    entry.status = tag(u"status", text) == u"completed" ? QStringLiteral("ok") : QStringLiteral("error");
    const Cut output = cut(printable(resultText).trimmed(), outputBytes, outputLines);
    entry.output = output.text.isEmpty() ? std::nullopt : std::optional<QString>(output.text);
    entry.truncated = output.cut ? std::optional<bool>(true) : std::nullopt;
    remember(entry);
    return entry;
}

std::optional<Entry> TranscriptNormalizer::result(const JSONValue& block, qint64 index, const Source& source)
{
    const auto toolId = block.stringMember(u"tool_use_id");
    // The entry is written back through this iterator at the end, so nothing may be inserted into
    // or removed from m_tools in between.
    const auto known = toolId ? m_tools.find(*toolId) : m_tools.end();
    if (known == m_tools.end())
        return std::nullopt;
    QString text;
    if (const auto content = block[u"content"]) {
        if (const auto string = content->stringValue()) {
            text = *string;
        } else if (const JSONValue::Array* parts = content->arrayValue();
                   parts && std::all_of(parts->begin(), parts->end(), [](const JSONValue& p) { return p.isObject(); })) {
            QStringList texts;
            for (const JSONValue& part : *parts) {
                if (const auto partText = part.stringMember(u"text"))
                    texts.append(*partText);
            }
            text = texts.join(u'\n');
        }
    }
    if (const auto task = backgroundTask(text)) {
        // The call stays running, as this result merely tells that the task began. The pair noted
        // here lets notification() find the call when the task reports back.
        m_tasks.insert(*task, *toolId);
        return std::nullopt;
    }
    Entry entry = *known;
    entry.rev = source.rev(index);
    entry.status = isTrue(block[u"is_error"]) ? QStringLiteral("error") : QStringLiteral("ok");
    // Empty output leaves an earlier one in place, and truncated is raised here but not lowered,
    // so a diff that was cut stays marked.
    if (const QString output = printable(text).trimmed(); !output.isEmpty()) {
        const Cut shown = cut(output, outputBytes, outputLines);
        entry.output = shown.text;
        if (shown.cut)
            entry.truncated = true;
    }
    *known = entry;
    return entry;
}

QList<Entry> TranscriptNormalizer::assistant(const JSONValue& line, const Source& source)
{
    const auto message = line[u"message"];
    const auto content = message ? (*message)[u"content"] : std::nullopt;
    const JSONValue::Array* blocks = content ? content->arrayValue() : nullptr;
    if (!blocks || !std::all_of(blocks->begin(), blocks->end(), [](const JSONValue& b) { return b.isObject(); }))
        return {};
    const bool apiError = isTrue(line[u"isApiErrorMessage"]);
    Entries made;
    // The index also counts blocks that yield nothing, so the id and seq of a text entry follow
    // from its place in the line alone.
    for (qint64 index = 0; index < qint64(blocks->size()); ++index) {
        const JSONValue& block = (*blocks)[size_t(index)];
        const auto type = block.stringMember(u"type");
        if (type == u"text") {
            const QString text = stringOf(block, u"text").value_or(QString()).trimmed();
            if (text.isEmpty())
                continue;
            Entry entry = source.textEntry(index, QStringLiteral("assistant"));
            if (apiError)
                entry.error = true;
            made += inParts(entry, text);
        } else if (type == u"thinking") {
            const QString text = stringOf(block, u"thinking").value_or(QString()).trimmed();
            if (text.isEmpty())
                continue;
            Entry entry = source.textEntry(index, QStringLiteral("thinking"));
            const Cut shown = cut(text, thinkingBytes);
            entry.text = shown.text;
            entry.truncated = shown.cut;
            made.append(entry);
        } else if (type == u"tool_use") {
            if (auto entry = call(block, index, source))
                made.append(*entry);
        }
    }
    return made;
}

std::optional<Entry> TranscriptNormalizer::call(const JSONValue& block, qint64 index, const Source& source)
{
    const auto id = block.stringMember(u"id");
    const auto name = block.stringMember(u"name");
    if (!id || !isUsableId(*id, idCharacters) || !name || name->isEmpty())
        return std::nullopt;
    const auto given = block[u"input"];
    // Input that is no object is replaced by an empty one, so the readers below find no members
    // and the call is still reported.
    const JSONValue input = given && given->isObject() ? *given : JSONValue(JSONValue::Object());
    Entry entry;
    entry.id = *id;
    entry.seq = seqOf(source.offset, index);
    entry.ts = source.time;
    entry.kind = QStringLiteral("tool");
    entry.name = Text::firstGraphemes(*name, toolNameCharacters);
    entry.summary = summary(*name, input, source.cwd);
    entry.status = QStringLiteral("running");
    if (*name == u"Task" || *name == u"Agent") {
        entry.subagent = true;
        // A subagent goes by its type when that is a valid name, and otherwise keeps the tool's
        // own.
        if (const auto type = input.stringMember(u"subagent_type"); type && RelayMessage::Skill::isValidName(*type))
            entry.name = Text::firstGraphemes(*type, toolNameCharacters);
    }
    if (const auto change = diff(*name, input, source.cwd)) {
        entry.diff = change->diff;
        if (change->cut)
            entry.truncated = true;
    }
    if (*name == u"AskUserQuestion") {
        if (const auto asked = questions(input)) {
            entry.questions = asked->questions;
            if (asked->cut)
                entry.truncated = true;
        }
    }
    // Done last, since later revisions start from the stored copy and would lack what is set after
    // this.
    remember(entry);
    return entry;
}

QList<Entry> TranscriptNormalizer::system(const JSONValue& line, const Source& source)
{
    const auto subtype = line.stringMember(u"subtype");
    if (subtype == u"local_command")
        return typed(line.stringMember(u"content").value_or(QString()), 0, false, source);
    if (subtype == u"compact_boundary") {
        // Output after the boundary is then not added to a command from before it.
        m_lastCommand.reset();
        Entry marker = source.textEntry(0, QStringLiteral("marker"));
        marker.marker = QStringLiteral("compacted");
        return {marker};
    }
    return {};
}

// m_toolOrder lists the ids of m_tools by first appearance, each once. An update replaces the
// entry without moving its id, so a call that is revised often still ages.
void TranscriptNormalizer::remember(const Entry& entry)
{
    if (!m_tools.contains(entry.id))
        m_toolOrder.append(entry.id);
    m_tools.insert(entry.id, entry);
    if (m_toolOrder.size() > rememberedTools) {
        // With 257 ids the first one is dropped from both; dropping it from one alone would break
        // the match between them that running() relies on.
        const qsizetype extra = m_toolOrder.size() - rememberedTools;
        for (qsizetype i = 0; i < extra; ++i)
            m_tools.remove(m_toolOrder.at(i));
        m_toolOrder.remove(0, extra);
    }
}

std::optional<Entry> TranscriptNormalizer::activity(const QString& toolId, const QString& text, qint64 rev)
{
    const auto known = m_tools.constFind(toolId);
    if (known == m_tools.constEnd() || known->status != u"running" || known->activity == text)
        return std::nullopt;
    Entry entry = *known;
    entry.activity = text;
    // The rev does not fall below the entry's own, or below its seq before the first revision:
    // with 5003 stored, a passed 4000 gives 5003.
    entry.rev = std::max(rev, entry.rev.value_or(entry.seq));
    remember(entry);
    return entry;
}

QStringList TranscriptNormalizer::running() const
{
    QStringList ids;
    for (const QString& id : m_toolOrder) {
        if (m_tools.value(id).status == u"running")
            ids.append(id);
    }
    return ids;
}

} // namespace pomarel
